// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bootstrapPage, resolveTheme } from "./bootstrap";
import { getUiLocale, resolveUiLocale, setUiLocale } from "./locale";
import { FakeShell, flush } from "./testing/fake-shell";

// A colour-scheme query the test can flip.
function fakeScheme(dark: boolean) {
  const listeners: (() => void)[] = [];
  const media = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.push(fn),
  };
  window.matchMedia = vi.fn(() => media as unknown as MediaQueryList);
  return {
    set(value: boolean) {
      dark = value;
      listeners.forEach((fn) => fn());
    },
  };
}

function languages(list: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(list);
}

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell("settings").install();
  document.documentElement.removeAttribute("data-theme");
  setUiLocale("zh-CN");
});
afterEach(() => {
  delete window.__KIVO__;
  vi.restoreAllMocks();
});

const theme = () => document.documentElement.getAttribute("data-theme");
const zooms = () => shell.commands("plugin:webview|set_webview_zoom").map((c) => c.args);

describe("bootstrapPage", () => {
  it("applies the saved theme, language and scale, then follows the settings events", async () => {
    fakeScheme(false);
    languages(["ja-JP"]);
    shell.replies.set("get_settings", () => ({ theme: "highContrast", locale: "en", uiScale: 1.25, model: "m" }));
    shell.replies.set("plugin:webview|set_webview_zoom", () => null);
    await bootstrapPage();
    await flush();
    expect(theme()).toBe("high-contrast");
    expect(getUiLocale()).toBe("en");
    expect(zooms()).toEqual([{ label: "settings", value: 1.25 }]);
    expect(shell.commands("plugin:event|listen").map((c) => [c.args.event, c.args.target])).toEqual([
      ["settings://theme", { kind: "Any" }],
      ["settings://locale", { kind: "Any" }],
      ["settings://scale", { kind: "Any" }],
    ]);

    shell.emit("settings://theme", "dark", "panel");
    shell.emit("settings://locale", "zh-TW", "panel");
    shell.emit("settings://scale", 0.9, "panel");
    expect(theme()).toBe("dark");
    expect(getUiLocale()).toBe("zh-TW");
    expect(zooms().at(-1)).toEqual({ label: "settings", value: 0.9 });
  });

  it("with the settings unreadable, follows the system's languages and scheme at scale 1", async () => {
    const scheme = fakeScheme(true);
    languages(["ja-JP", "en-US"]);
    shell.replies.set("get_settings", () => {
      throw "读取设置失败";
    });
    shell.replies.set("plugin:webview|set_webview_zoom", () => {
      throw "zoom refused"; // ignored
    });
    await bootstrapPage();
    await flush();
    expect(getUiLocale()).toBe("ja");
    expect(theme()).toBe("dark");
    expect(zooms()).toEqual([{ label: "settings", value: 1 }]);
    scheme.set(false);
    expect(theme()).toBe("light");
  });

  it("a fixed theme ignores the system scheme until the setting says system again", async () => {
    const scheme = fakeScheme(false);
    shell.replies.set("get_settings", () => ({ theme: "system", locale: "system", uiScale: 1 }));
    await bootstrapPage();
    await flush();
    expect(theme()).toBe("light");
    shell.emit("settings://theme", "highContrast");
    scheme.set(true);
    expect(theme()).toBe("high-contrast");
    shell.emit("settings://theme", "system");
    expect(theme()).toBe("dark");
  });

  it("keeps the zoom within 85 % to 150 %, whatever the settings or their event say", async () => {
    shell.replies.set("get_settings", () => ({ theme: "light", locale: "zh-CN", uiScale: 0.01 }));
    shell.replies.set("plugin:webview|set_webview_zoom", () => null);
    await bootstrapPage();
    await flush();
    for (const scale of [40, 1.25, Number.NaN, "2", null, -1, 1.5]) shell.emit("settings://scale", scale);
    expect(zooms().map((z) => z.value)).toEqual([0.85, 1.5, 1.25, 1, 1, 1, 0.85, 1.5]);
  });

  it("outside the shell keeps the page's zoom and still sets a theme", async () => {
    delete window.__KIVO__;
    fakeScheme(false);
    await bootstrapPage();
    expect(theme()).toBe("light");
    expect(shell.calls).toHaveLength(0);
  });
});

describe("resolveTheme and resolveUiLocale", () => {
  it.each([
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["highContrast", false, "high-contrast"],
    ["system", true, "dark"],
    ["system", false, "light"],
    ["HighContrast", false, "light"],
    [undefined, true, "dark"],
  ] as const)("theme %s with a dark system %s gives %s", (setting, dark, expected) => {
    expect(resolveTheme(setting, dark)).toBe(expected);
  });

  it.each([
    ["ja", ["zh-TW"], "ja"],
    [" en ", [], "en"],
    ["EN", ["fr-FR"], "zh-CN"],
    ["system", ["zh-Hant-TW"], "zh-TW"],
    ["system", ["zh-HK"], "zh-TW"],
    ["system", ["zh-Hans-HK"], "zh-TW"],
    ["system", ["zh_TW"], "zh-CN"],
    ["system", ["zh"], "zh-CN"],
    ["system", ["fr-FR", "en-GB"], "en"],
    ["system", ["fr-FR"], "zh-CN"],
    ["system", [" ", "JA-jp"], "ja"],
    ["system", [], "zh-CN"],
  ] as const)("setting %j with %j gives %s", (setting, preferred, expected) => {
    expect(resolveUiLocale(setting, preferred)).toBe(expected);
  });
});
