// The welcome guide in Chromium against a fake native side: from welcome to
// finish by the keyboard alone, each step drawn in the light and dark themes
// (screenshots kept in the build tree, never compared).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeNativeScript } from "./fake-native";
import { pageServerPath, startPageBench, type PageBench } from "./page-server";

const shots = process.env.KIVO_SCREENSHOTS;

type Calls = { command: string; args: Record<string, unknown> }[];
const calls = (page: Page, command: string) =>
  page.evaluate((name) => (window as unknown as { __calls: Calls }).__calls.filter((c) => c.command === name).map((c) => c.args), command);

describe.skipIf(!pageServerPath)("welcome guide in the browser", () => {
  let bench: PageBench;

  beforeAll(async () => {
    bench = await startPageBench();
  });
  afterAll(async () => {
    await bench?.close();
  });

  async function open(colorScheme: "light" | "dark"): Promise<Page> {
    const page = await bench.browser.newPage({ viewport: { width: 720, height: 560 } });
    await page.emulateMedia({ colorScheme });
    await page.addInitScript({
      content: fakeNativeScript({
        label: "onboarding",
        replies: { key_status: false, list_models: ["llama3.2"], save_api_key: null, quick_translate: null, finish_onboarding: null },
      }),
    });
    await page.goto(`${bench.origin}/onboarding.html`);
    await page.waitForSelector("header h1");
    return page;
  }

  // Presses Tab until the element with this id has the focus.
  async function tabTo(page: Page, id: string) {
    for (let i = 0; i < 30; i++) {
      if ((await page.evaluate(() => document.activeElement?.id)) === id) return;
      await page.keyboard.press("Tab");
    }
    throw new Error(`Tab never reached #${id}`);
  }

  it("goes from welcome to finish by the keyboard", async () => {
    const page = await open("light");
    await tabTo(page, "kivo-onboarding-next");
    await page.keyboard.press("Enter");
    await tabTo(page, "kivo-onboarding-target");
    await page.keyboard.press("ArrowDown");
    await expect.poll(async () => (await calls(page, "save_settings")).map((a) => (a.settings as { targetLang: string }).targetLang)).toEqual(["zh-TW"]);
    await tabTo(page, "kivo-onboarding-next");
    await page.keyboard.press("Enter");
    await tabTo(page, "kivo-onboarding-provider");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Tab");
    await page.keyboard.type("sk-typed");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.waitForSelector("text=已保存 Azure OpenAI 的 Key");
    expect(await calls(page, "save_api_key")).toEqual([{ providerId: "azure", apiKey: "sk-typed" }]);
    await tabTo(page, "kivo-onboarding-next");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await tabTo(page, "kivo-onboarding-practice");
    await page.keyboard.press("Enter");
    await page.waitForSelector("text=浮窗应该已经出现了——那是真实的翻译结果");
    await tabTo(page, "kivo-onboarding-finish");
    await page.keyboard.press("Enter");
    await expect.poll(() => calls(page, "finish_onboarding")).toHaveLength(1);
    const settings = await page.evaluate(() => (window as unknown as { __native: { settings: Record<string, unknown> } }).__native.settings);
    expect([settings.targetLang, settings.providerId, settings.model]).toEqual(["zh-TW", "azure", ""]);
    await page.close();
  });

  // Each step: its name marked as the current one, and the start of the text it opens with.
  const steps = [
    ["welcome", "欢迎", "kivo 常驻托盘。"],
    ["languages", "语言", "你主要翻译成哪种语言？"],
    ["model", "模型", "填一把自己的 API Key 就能用。"],
    ["permissions", "权限", "两项权限都只在本机生效。"],
    ["practice", "试一试", "点一下按钮，走一次真实的翻译"],
  ] as const;

  it.skipIf(!shots).each(["light", "dark"] as const)("draws every step (%s)", async (scheme) => {
    mkdirSync(shots!, { recursive: true });
    const page = await open(scheme);
    const drawn = () =>
      page.evaluate(() => {
        // The page's background as drawn: the sum of its red, green and blue.
        const rgb = getComputedStyle(document.body).backgroundColor.match(/\d+/g)!.slice(0, 3).map(Number);
        return {
          theme: document.documentElement.dataset.theme,
          dark: rgb[0] + rgb[1] + rgb[2] < 384,
          step: document.querySelector("li[aria-current=step]")?.textContent?.replace(" ✓", "") ?? null,
          lead: document.querySelector("main > div p")?.textContent ?? "",
        };
      });
    for (const [step, name, lead] of steps) {
      await expect
        .poll(async () => {
          const d = await drawn();
          return { ...d, lead: d.lead.startsWith(lead) ? lead : d.lead };
        })
        .toEqual({ theme: scheme, dark: scheme === "dark", step: name, lead });
      await page.waitForTimeout(350); // past the theme cross-fade
      await page.screenshot({ path: join(shots!, `chromium-onboarding-${step}-${scheme}.png`) });
      if (step !== "practice") await page.click("#kivo-onboarding-next");
    }
    await page.close();
  });
});
