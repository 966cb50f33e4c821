// The stylesheet in Chromium: the tokens each theme resolves to, the media
// rules, the settings switch and the transparent floating surfaces.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { colourScript, type ColourTools, type Rgba } from "./colours";
import { pageServerPath, startPageBench, type PageBench } from "./page-server";

// The shell's page-side interface, defined before any page script runs (as
// text, so that nothing the test compiler adds reaches the page). Its
// get_settings never answers, so the bootstrap leaves data-theme to the test.
const fakeShell = `
  window.__KIVO__ = {
    metadata: { currentWindow: { label: "page" }, currentWebview: { windowLabel: "page", label: "page" } },
    invoke: (command) => (command === "get_settings" ? new Promise(() => {}) : Promise.resolve(null)),
    transformCallback: () => 0,
    unregisterCallback: () => {},
  };`;

type Media = Parameters<Page["emulateMedia"]>[0];

describe.skipIf(!pageServerPath)("stylesheet", () => {
  let bench: PageBench;

  beforeAll(async () => {
    bench = await startPageBench();
  });

  afterAll(async () => {
    await bench?.close();
  });

  async function open(name: string, media: Media = {}): Promise<Page> {
    const page = await bench.browser.newPage();
    await page.emulateMedia(media);
    await page.addInitScript({ content: fakeShell });
    await page.addInitScript({ content: colourScript });
    await page.goto(`${bench.origin}/${name}.html`);
    await page.waitForSelector("#root > main", { state: "attached" });
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBeNull();
    return page;
  }

  // Sets data-theme (null removes it) and reads what fresh elements with the
  // pages' utilities resolve to; fresh elements do not fade.
  function probe(page: Page, theme: string | null) {
    return page.evaluate((theme) => {
      const root = document.documentElement;
      if (theme === null) root.removeAttribute("data-theme");
      else root.setAttribute("data-theme", theme);
      const styleOf = (className: string) => {
        const element = document.createElement("div");
        element.className = className;
        document.body.append(element);
        return getComputedStyle(element);
      };
      return {
        theme: root.getAttribute("data-theme"),
        page: styleOf("bg-background").backgroundColor,
        surface: styleOf("bg-background-surface").backgroundColor,
        text: styleOf("text-text-primary").color,
        muted: styleOf("text-text-muted").color,
        primary: styleOf("text-primary").color,
        warning: styleOf("text-warning").color,
        border: styleOf("border border-border").borderTopColor,
        card: styleOf("rounded-card").borderTopLeftRadius,
        control: styleOf("rounded-control").borderTopLeftRadius,
        shadow: styleOf("shadow-theme-lg").boxShadow.split(/,(?![^(]*\))/).pop()!.trim(),
      };
    }, theme);
  }

  const dark = {
    page: "rgb(15, 23, 42)",
    surface: "rgb(30, 41, 59)",
    text: "rgb(248, 250, 252)",
    muted: "rgb(148, 163, 184)",
    primary: "rgb(34, 197, 94)",
    warning: "rgb(245, 158, 11)",
    border: "rgb(51, 65, 85)",
    card: "24px",
    control: "16px",
    shadow: "rgba(0, 0, 0, 0.45) 0px 20px 40px -24px",
  };

  it("resolves every theme's tokens, dark while data-theme is absent", async () => {
    const page = await open("settings");
    expect(await probe(page, null)).toEqual({ theme: null, ...dark });
    expect(await probe(page, "dark")).toEqual({ theme: "dark", ...dark });
    expect(await probe(page, "light")).toEqual({
      theme: "light",
      page: "rgb(255, 255, 255)",
      surface: "rgb(255, 255, 255)",
      text: "rgb(17, 24, 39)",
      muted: "rgb(107, 114, 128)",
      primary: "rgb(21, 128, 61)",
      warning: "rgb(245, 158, 11)",
      border: "rgb(229, 231, 235)",
      card: "24px",
      control: "16px",
      shadow: "rgba(0, 0, 0, 0.1) 0px 10px 15px -3px",
    });
    // High contrast keeps the dark radii and shadow; warning stays amber.
    expect(await probe(page, "high-contrast")).toEqual({
      ...dark,
      theme: "high-contrast",
      page: "rgb(0, 0, 0)",
      surface: "rgb(26, 26, 26)",
      text: "rgb(255, 255, 255)",
      muted: "rgb(160, 160, 160)",
      primary: "rgb(0, 255, 0)",
      border: "rgb(255, 255, 255)",
    });
    await page.close();
  });

  it("fades a theme change over 0.3 s unless the system asks for reduced motion", async () => {
    for (const [reducedMotion, longest] of [
      ["no-preference", 0.3],
      ["reduce", 0.00001],
    ] as const) {
      const page = await open("settings", { reducedMotion });
      const durations = await page.evaluate(() =>
        [document.documentElement, document.body].map((e) => getComputedStyle(e).transitionDuration),
      );
      for (const list of durations) {
        expect(Math.max(...list.split(",").map((d) => parseFloat(d))), reducedMotion).toBeCloseTo(longest, 5);
      }
      await page.close();
    }
  });

  it("gives controls 2 px borders and weight 600 under more contrast, never white text on light", async () => {
    const page = await open("settings", { contrast: "more" });
    const read = (theme: string) =>
      page.evaluate((theme) => {
        document.documentElement.setAttribute("data-theme", theme);
        const out: Record<string, string> = {};
        for (const tag of ["button", "input", "select", "textarea", "a"]) {
          const element = document.createElement(tag);
          element.className = "border font-medium";
          document.body.append(element);
          const style = getComputedStyle(element);
          out[tag] = `${style.borderTopWidth} ${style.fontWeight}`;
        }
        const text = document.createElement("p");
        text.className = "text-text-primary";
        document.body.append(text);
        out.text = getComputedStyle(text).color;
        return out;
      }, theme);
    const controls = { button: "2px 600", input: "2px 600", select: "2px 600", textarea: "2px 600", a: "2px 600" };
    expect(await read("dark")).toEqual({ ...controls, text: "rgb(255, 255, 255)" });
    expect(await read("light")).toEqual({ ...controls, text: "rgb(0, 0, 0)" });
    expect(await read("high-contrast")).toEqual({ ...controls, text: "rgb(255, 255, 255)" });
    await page.close();
  });

  it("moves the pref-switch knob 1rem right onto the blue track when checked", async () => {
    const page = await open("settings", { reducedMotion: "reduce" });
    await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        "beforeend",
        '<button id="sw" class="pref-switch" role="switch" aria-checked="false"><span></span></button>',
      );
    });
    const read = () =>
      page.evaluate(() => {
        const track = document.getElementById("sw")!;
        const knob = track.firstElementChild!;
        return {
          track: getComputedStyle(track).backgroundColor,
          offset: knob.getBoundingClientRect().left - track.getBoundingClientRect().left,
          size: `${track.getBoundingClientRect().width}x${track.getBoundingClientRect().height}`,
        };
      });
    const off = await read();
    expect(off.offset).toBe(2);
    expect(off.size).toBe("38x22");
    expect(off.track).not.toBe("rgb(10, 132, 255)");
    await page.evaluate(() => document.getElementById("sw")!.setAttribute("aria-checked", "true"));
    // The 0.01 ms transition ends with the next frame, however busy the machine.
    await expect.poll(read).toEqual({ ...off, track: "rgb(10, 132, 255)", offset: 18 });
    await page.close();
  });

  it("keeps a filled pressable's fill, lightened or darkened, readable under hover and press", async () => {
    const page = await open("onboarding", { reducedMotion: "reduce" });
    await page.evaluate(() => {
      // The guide's primary button, and a bare one beside it.
      document.body.insertAdjacentHTML(
        "afterbegin",
        '<div style="padding:40px"><button id="filled" class="kivo-pressable rounded-control bg-primary px-3 py-1.5 text-sm text-primary-foreground">下一步</button>' +
          '<button id="bare" class="kivo-pressable rounded-sm px-1.5 py-0.5 text-xs text-text-secondary">上一步</button></div>',
      );
    });
    type Look = { fill: Rgba; text: Rgba; page: Rgba };
    const look = (id: string) =>
      page.evaluate((id) => {
        const colour = (window as unknown as { __colour: ColourTools }).__colour;
        const button = document.getElementById(id)!;
        return {
          fill: colour.background(button),
          text: colour.parse(getComputedStyle(button).color),
          page: colour.background(document.body),
        } as Look;
      }, id);
    const apart = (a: Rgba, b: Rgba) => Math.max(...[0, 1, 2].map((i) => Math.abs(a[i] - b[i])));
    const contrast = (a: Rgba, b: Rgba) =>
      page.evaluate(([a, b]) => (window as unknown as { __colour: ColourTools }).__colour.contrast(a, b), [a, b] as const);

    for (const [theme, primary] of [
      ["dark", "rgb(34, 197, 94)"],
      ["light", "rgb(21, 128, 61)"],
      ["high-contrast", "rgb(0, 255, 0)"],
    ] as const) {
      // The theme's colours settle with the next frames (the 0.01 ms transitions end there).
      await page.evaluate(async (theme) => {
        document.documentElement.setAttribute("data-theme", theme);
        for (let i = 0; i < 3; ++i) await new Promise(requestAnimationFrame);
      }, theme);
      await page.mouse.move(0, 0);
      const rest = await look("filled");
      expect(await page.evaluate(() => getComputedStyle(document.getElementById("filled")!).backgroundColor), theme).toBe(primary);
      await page.hover("#filled");
      const hovered = await look("filled");
      await page.mouse.down();
      const pressed = await look("filled");
      await page.mouse.up();
      // Visibly changed, still nearer the fill than the page around it, and the label still reads on it.
      expect(apart(hovered.fill, rest.fill), `${theme} hover`).toBeGreaterThan(2);
      expect(apart(pressed.fill, rest.fill), `${theme} press`).toBeGreaterThan(apart(hovered.fill, rest.fill));
      for (const state of [hovered, pressed]) {
        expect(apart(state.fill, rest.fill), theme).toBeLessThan(apart(state.fill, rest.page));
      }
      for (const state of [rest, hovered, pressed]) {
        expect(await contrast(state.text, state.fill), theme).toBeGreaterThanOrEqual(4.5);
      }
      // A bare pressable shows the theme's wash on the page.
      await page.hover("#bare");
      const bare = await look("bare");
      expect(apart(bare.fill, bare.page), `${theme} bare hover`).toBeGreaterThan(2);
      expect(await contrast(bare.text, bare.fill), theme).toBeGreaterThanOrEqual(4.5);
    }
    await page.close();
  });

  it("leaves the panel and compose windows transparent and the settings surface opaque", async () => {
    for (const [name, background] of [
      ["panel", "rgba(0, 0, 0, 0)"],
      ["compose", "rgba(0, 0, 0, 0)"],
      ["settings", "rgb(15, 23, 42)"],
    ] as const) {
      const page = await open(name);
      const look = await page.evaluate(() => {
        document.documentElement.setAttribute("data-theme", "dark");
        return [document.documentElement, document.body].map((e) => {
          const style = getComputedStyle(e);
          return `${style.backgroundColor} ${style.overflow}`;
        });
      });
      const overflow = name === "settings" ? "visible" : "hidden";
      expect(look, name).toEqual([
        `rgba(0, 0, 0, 0) ${overflow}`,
        `${background} ${overflow}`,
      ]);
      await page.close();
    }
  });
});
