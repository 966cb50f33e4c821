// The settings window in Chromium against a fake native side: reached by the
// keyboard alone, and drawn in the light and dark themes (screenshots kept in
// the build tree, never compared).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { colourScript, type ColourTools, type Rgba } from "./colours";
import { fakeNativeScript, type FakeNativeOptions } from "./fake-native";
import { pageServerPath, startPageBench, type PageBench } from "./page-server";

const shots = process.env.KIVO_SCREENSHOTS;

describe.skipIf(!pageServerPath)("settings page in the browser", () => {
  let bench: PageBench;

  beforeAll(async () => {
    bench = await startPageBench();
  });
  afterAll(async () => {
    await bench?.close();
  });

  async function open(options: Partial<FakeNativeOptions> = {}, colorScheme: "light" | "dark" = "light"): Promise<Page> {
    const page = await bench.browser.newPage({ viewport: { width: 840, height: 700 } });
    await page.emulateMedia({ colorScheme });
    await page.addInitScript({ content: fakeNativeScript({ label: "settings", ...options }) });
    await page.addInitScript({ content: colourScript });
    await page.goto(`${bench.origin}/settings.html`);
    await page.waitForSelector("nav[aria-label='设置分区']");
    return page;
  }

  const saved = (page: Page) =>
    page.evaluate(() =>
      (window as unknown as { __calls: { command: string; args: { settings?: Record<string, unknown>; active?: boolean } }[] }).__calls
        .filter((c) => c.command === "save_settings")
        .map((c) => c.args.settings!),
    );

  it("switches tabs with Tab and Enter, and changes a select and a switch by keys", async () => {
    const page = await open();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    expect(await page.locator("nav [aria-current=page]").getAttribute("id")).toBe("pref-tab-translate");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    expect(await page.locator("nav [aria-current=page]").getAttribute("id")).toBe("pref-tab-general");

    await page.focus("#pref-scale");
    await page.keyboard.press("ArrowDown");
    await expect.poll(async () => (await saved(page)).map((s) => s.uiScale)).toEqual([1.25]);

    await page.focus("[role=switch]");
    await page.keyboard.press("Space");
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __calls: { command: string; args: unknown }[] }).__calls.filter((c) => c.command === "set_autostart").map((c) => c.args)))
      .toEqual([{ enabled: true }]);
    await page.close();
  });

  it("starts a recorder with Enter, stops it with Escape, and records Ctrl+Alt+K", async () => {
    const page = await open();
    await page.click("#pref-tab-translate");
    await page.focus("#pref-selectionHotkey");
    await page.keyboard.press("Enter");
    expect(await page.getAttribute("#pref-selectionHotkey", "aria-pressed")).toBe("true");
    await page.keyboard.press("Escape");
    expect(await page.getAttribute("#pref-selectionHotkey", "aria-pressed")).toBe("false");
    expect(await saved(page)).toEqual([]);

    await page.keyboard.press("Enter");
    await page.keyboard.press("Backspace");
    await page.waitForSelector("text=这个键不能用作快捷键，换一个试试。");
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "chromium-settings-recording-light.png") });
    }
    await page.keyboard.press("Control+Alt+KeyK");
    await expect.poll(async () => (await saved(page)).map((s) => s.selectionHotkey)).toEqual(["Ctrl+Alt+K"]);
    const recording = await page.evaluate(() =>
      (window as unknown as { __calls: { command: string; args: { active?: boolean } }[] }).__calls
        .filter((c) => c.command === "set_hotkey_recording")
        .map((c) => c.args.active),
    );
    expect(recording).toEqual([true, false, true, false]);
    await page.close();
  });

  it.each(["light", "dark"] as const)("draws General with a dot and the save banner, and About (%s)", async (scheme) => {
    const page = await open(
      { replies: { key_status: false, save_settings: { error: "自定义端点 的地址必须以 https:// 开头" } } },
      scheme,
    );
    await page.click("#pref-tab-general");
    await page.selectOption("#pref-theme", "highContrast");
    await page.waitForSelector("[role=alert]");
    expect(await page.textContent("[role=alert]")).toBe("没能保存：自定义端点 的地址必须以 https:// 开头");
    expect(await page.inputValue("#pref-theme")).toBe("system");
    // The sidebar and the pane sit side by side; the column stays within 36 rem.
    const layout = await page.evaluate(() => {
      const nav = document.querySelector("nav")!.getBoundingClientRect();
      const main = document.querySelector("main")!.getBoundingClientRect();
      const column = document.querySelector("main > div")!.getBoundingClientRect();
      return { navWidth: nav.width, mainLeft: main.left, columnWidth: column.width };
    });
    expect(layout).toEqual({ navWidth: 192, mainLeft: 192, columnWidth: 576 });
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `chromium-settings-general-${scheme}.png`) });
      await page.click("#pref-tab-about");
      await page.waitForSelector("text=版本 0.1.21");
      await page.screenshot({ path: join(shots, `chromium-settings-about-${scheme}.png`) });
    }
    await page.close();
  });
  // What a person reads on a select, its options, a number field and a check
  // box in every theme. Where a control gives no colour of its own the engine
  // draws its own box in the control's colour scheme (WebKitGTK drew white
  // selects and check boxes in the dark theme), so that is what stands behind
  // its text.
  it.each(["dark", "light", "high-contrast"] as const)("draws form controls readable in %s", async (theme) => {
    const page = await open({ settings: { compareProviders: ["openai"] } }, theme === "light" ? "light" : "dark");
    await page.emulateMedia({ reducedMotion: "reduce" });
    const scheme = theme === "light" ? "light" : "dark";
    const read = (selector: string) =>
      page.evaluate(
        ([selector, theme]) => {
          document.documentElement.setAttribute("data-theme", theme);
          const colour = (window as unknown as { __colour: ColourTools }).__colour;
          const control = document.querySelector(selector)!;
          const style = getComputedStyle(control);
          // The engine's canvas in the control's colour scheme.
          const probe = document.createElement("div");
          probe.style.cssText = `color-scheme: ${style.colorScheme}; background: Canvas`;
          document.body.append(probe);
          const canvas = colour.parse(getComputedStyle(probe).backgroundColor);
          probe.remove();
          const own = colour.parse(style.backgroundColor);
          const label = control.closest("label");
          return {
            scheme: style.colorScheme,
            text: colour.parse(getComputedStyle(label ?? control).color),
            // A check box stands on its row; a box the engine draws stands on the canvas.
            back: control.matches("[type=checkbox]") ? colour.background(control.parentElement!) : colour.over(own, canvas),
            edge: colour.parse(style.borderTopColor),
          };
        },
        [selector, theme] as const,
      );
    const contrast = (a: Rgba, b: Rgba) =>
      page.evaluate(([a, b]) => (window as unknown as { __colour: ColourTools }).__colour.contrast(a, b), [a, b] as const);
    const controls: [string, string][] = [
      ["general", "#pref-theme"],
      ["general", "#pref-theme option:checked"],
      ["advanced", "#pref-retention"],
      ["translate", "main input[type=checkbox]"],
    ];
    for (const [tab, selector] of controls) {
      await page.click(`#pref-tab-${tab}`);
      await page.waitForSelector(selector, { state: "attached" });
      const got = await read(selector);
      expect(got.scheme, `${theme} ${selector}`).toBe(scheme);
      expect(await contrast(got.text, got.back), `${theme} ${selector}`).toBeGreaterThanOrEqual(4.5);
      // A box that is not ticked shows by its edge.
      if (selector.includes("checkbox")) expect(await contrast(got.edge, got.back), `${theme} check`).toBeGreaterThanOrEqual(3);
    }
    if (shots) {
      mkdirSync(shots, { recursive: true });
      for (const tab of ["general", "translate", "engine", "permissions", "advanced", "about"]) {
        await page.click(`#pref-tab-${tab}`);
        await page.screenshot({ path: join(shots, `chromium-settings-${tab}-${theme}.png`) });
      }
    }
    await page.close();
  });
  it("never breaks a row's title or a field's label into one character per line", async () => {
    const page = await open();
    // The text of each title and label, as the lines it is laid out on and its characters.
    const squeezed = () =>
      page.evaluate(() => {
        const found: string[] = [];
        for (const element of document.querySelectorAll("main label, main p.font-medium, main h2")) {
          for (const node of element.childNodes) {
            const text = node.nodeType === Node.TEXT_NODE ? node.textContent!.replace(/\s/g, "") : "";
            if ([...text].length < 2) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
            if (lines >= [...text].length) found.push(text);
          }
        }
        return found;
      });
    for (const tab of ["general", "translate", "engine", "permissions", "advanced", "about"]) {
      await page.click(`#pref-tab-${tab}`);
      if (tab === "translate") await page.click("#pref-style-new");
      expect(await squeezed(), tab).toEqual([]);
    }
    await page.close();
  });
});
