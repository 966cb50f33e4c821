// @vitest-environment jsdom
// The settings frame against a fake native side: the staged load, the first
// tab and the dots, the banner, the key status that follows the provider, the
// login item, export and import, and the About tab.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setUiLocale } from "../../app/locale";
import { buttonByText, deferred, fakeNative, render, settle, type FakeNative, type Rendered } from "../../app/testing/page-harness";
import productLinks from "../../../product-links.json";
import { SettingsPage } from "./SettingsPage";

let native: FakeNative;
let page: Rendered | undefined;

beforeEach(() => setUiLocale("zh-CN"));
afterEach(() => {
  page?.unmount();
  page = undefined;
  delete window.__KIVO__;
});

const open = async () => (page = await render(<SettingsPage />));
const currentTab = () => page!.host.querySelector("nav [aria-current=page]")?.id ?? null;
const dots = () =>
  [...page!.host.querySelectorAll("nav button")].filter((b) => b.querySelector("[title]")).map((b) => b.id);
const banner = () => page!.host.querySelector("[role=alert]")?.textContent ?? null;
const saves = () => native.shell.commands("save_settings").map((c) => c.args.settings as Record<string, unknown>);

describe("loading", () => {
  it("asks in three stages and opens on General with the version", async () => {
    native = fakeNative();
    await open();
    const order = native.shell.calls.map((c) => c.command).filter((c) => !c.startsWith("plugin:"));
    expect(native.shell.commands("plugin:event|listen").map((c) => c.args.event)).toEqual(["hotkeys://registered"]);
    expect(order.slice(0, 3)).toEqual(["provider_catalog", "style_catalog", "get_settings"]);
    expect(new Set(order.slice(3, 6))).toEqual(new Set(["key_status", "accessibility_trusted", "ocr_permission"]));
    expect(new Set(order.slice(6, 12))).toEqual(
      new Set(["app_version", "autostart_status", "hotkey_failures", "compare_picks", "usage_summary", "monthly_spend"]),
    );
    expect(native.shell.commands("key_status")[0].args).toEqual({ providerId: "openai" });
    expect(currentTab()).toBe("pref-tab-general");
    expect(dots()).toEqual([]);
    expect(page!.$("h1").textContent).toBe("通用");
    await page!.click("#pref-tab-about");
    expect(page!.text()).toContain("版本 0.1.21");
  });

  it("shows the failure and no tab when a first query fails", async () => {
    native = fakeNative();
    native.shell.replies.set("style_catalog", () => {
      throw "设置锁不应中毒";
    });
    await open();
    expect(page!.text()).toBe(
      "设置读取失败：设置锁不应中毒重新打开设置窗再试一次；若一直失败，说明客户端与界面之间的通信出了问题。",
    );
    expect(page!.host.querySelector("nav")).toBeNull();
    expect(native.shell.commands("key_status")).toHaveLength(0);
  });

  type Case = [string, Partial<Record<string, () => unknown>>, Record<string, unknown>, string, string[]];
  const fails = () => {
    throw "failed";
  };
  const cases: Case[] = [
    ["no key", { key_status: () => false }, {}, "engine", ["pref-tab-engine"]],
    ["a provider without key", { key_status: () => false }, { providerId: "ollama" }, "general", []],
    ["a provider outside the catalogue", { key_status: () => false }, { providerId: "gone" }, "engine", ["pref-tab-engine"]],
    ["a failed key status", { key_status: fails }, {}, "general", []],
    ["one permission false, one failed", { accessibility_trusted: () => false, ocr_permission: fails }, {}, "permissions", ["pref-tab-permissions"]],
    ["both permissions failed", { accessibility_trusted: fails, ocr_permission: fails }, {}, "general", []],
    ["a limit of 0 before any spend is known", { monthly_spend: () => new Promise(() => {}) }, { monthlyLimits: [{ providerId: "openai", limitUsd: 0 }] }, "general", ["pref-tab-advanced"]],
  ];
  it.each(cases)("%s: first tab %#", async (_, replies, settings, first, expected) => {
    native = fakeNative("settings", settings);
    for (const [command, reply] of Object.entries(replies)) native.shell.replies.set(command, reply!);
    await open();
    expect(currentTab()).toBe(`pref-tab-${first}`);
    expect(dots()).toEqual(expected);
    if (settings.providerId === "ollama") expect(native.shell.commands("key_status")).toHaveLength(0);
  });

  it("the over-limit dot follows the spend; the current tab stays", async () => {
    native = fakeNative("settings", { monthlyLimits: [{ providerId: "openai", limitUsd: 2 }] });
    native.shell.replies.set("monthly_spend", () => [{ providerId: "openai", costUsd: 2.5 }]);
    await open();
    expect(dots()).toEqual(["pref-tab-advanced"]);
    expect(currentTab()).toBe("pref-tab-general");
  });
});

describe("saving", () => {
  it("shows a refused save in the banner with the earlier value back, until the next commit", async () => {
    native = fakeNative();
    native.shell.replies.set("save_settings", () => {
      throw "自定义端点 的地址不是有效的 URL（当前填的是「x」）。";
    });
    await open();
    await page!.choose("#pref-theme", "dark");
    expect(banner()).toBe("没能保存：自定义端点 的地址不是有效的 URL（当前填的是「x」）。");
    expect(page!.$<HTMLSelectElement>("#pref-theme").value).toBe("system");
    native.shell.replies.set("save_settings", (args) => (native.stored = args.settings as never));
    await page!.choose("#pref-theme", "light");
    expect(banner()).toBeNull();
    expect(native.stored.theme).toBe("light");
  });

  it("lays each patch over the settings read at the moment of saving", async () => {
    native = fakeNative();
    await open();
    native.stored = { ...native.stored, model: "changed-elsewhere" };
    await page!.choose("#pref-scale", "1.25");
    await page!.choose("#pref-native-lang", "ja");
    await page!.choose("#pref-locale", "en");
    await page!.choose("#pref-tray", "brand");
    await page!.choose("#pref-target-lang", "ko");
    expect(saves().map((s) => [s.uiScale, s.nativeLang, s.locale, s.trayIconStyle, s.targetLang, s.model])).toEqual([
      [1.25, "", "system", "template", "zh-CN", "changed-elsewhere"],
      [1.25, "ja", "system", "template", "zh-CN", "changed-elsewhere"],
      [1.25, "ja", "en", "template", "zh-CN", "changed-elsewhere"],
      [1.25, "ja", "en", "brand", "zh-CN", "changed-elsewhere"],
      [1.25, "ja", "en", "brand", "ko", "changed-elsewhere"],
    ]);
  });

  it("shows a scale that is none of the choices as the first one and saves nothing for it", async () => {
    native = fakeNative("settings", { uiScale: 1.1 });
    await open();
    expect(page!.$<HTMLSelectElement>("#pref-scale").value).toBe("0.85");
    expect([...page!.$<HTMLSelectElement>("#pref-scale").options].map((o) => o.text)).toEqual(["85%", "100%", "125%", "150%"]);
    expect(saves()).toEqual([]);
  });
});

describe("key status and focus", () => {
  it("drops a key status that answers after the provider changed again", async () => {
    native = fakeNative();
    await open();
    const late = deferred<boolean>();
    native.shell.replies.set("key_status", (args) => (args.providerId === "deepseek" ? late.promise : true));
    native.stored = { ...native.stored, providerId: "deepseek" };
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(native.shell.commands("key_status").at(-1)!.args).toEqual({ providerId: "deepseek" });
    native.stored = { ...native.stored, providerId: "ollama" };
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    late.resolve(false);
    await settle();
    expect(dots()).toEqual([]);
  });

  it("at focus asks the permissions again and takes the stored settings, but not the key", async () => {
    native = fakeNative();
    await open();
    const keys = native.shell.commands("key_status").length;
    native.shell.replies.set("accessibility_trusted", () => false);
    native.stored = { ...native.stored, theme: "dark" };
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(dots()).toEqual(["pref-tab-permissions"]);
    expect(currentTab()).toBe("pref-tab-general");
    expect(page!.$<HTMLSelectElement>("#pref-theme").value).toBe("dark");
    expect(native.shell.commands("key_status")).toHaveLength(keys);
  });
});

describe("login item", () => {
  const autostartSwitch = () => page!.$<HTMLButtonElement>('[role=switch][aria-label="开机自动启动"]');

  it("commits the state the system reports, whatever the switch asked for", async () => {
    native = fakeNative("settings", { launchAtLogin: true });
    native.shell.replies.set("autostart_status", () => {
      throw "读不到 HOME";
    });
    await open();
    // Unknown: the switch shows the setting.
    expect(autostartSwitch().getAttribute("aria-checked")).toBe("true");
    native.shell.replies.set("set_autostart", () => true);
    await page!.click(autostartSwitch());
    expect(native.shell.commands("set_autostart")[0].args).toEqual({ enabled: false });
    expect(autostartSwitch().getAttribute("aria-checked")).toBe("true");
    expect(saves().map((s) => s.launchAtLogin)).toEqual([true]);
  });

  it("a refusal shows in the banner, keeps the switch and commits nothing", async () => {
    native = fakeNative();
    native.shell.replies.set("set_autostart", () => {
      throw "写入失败：kivo 正从临时位置运行";
    });
    await open();
    await page!.click(autostartSwitch());
    expect(banner()).toBe("没能保存：写入失败：kivo 正从临时位置运行");
    expect(autostartSwitch().getAttribute("aria-checked")).toBe("false");
    expect(saves()).toEqual([]);
  });

  it("a failed commit after the switch reaches the row and the banner", async () => {
    native = fakeNative();
    native.shell.replies.set("set_autostart", () => true);
    native.shell.replies.set("save_settings", () => {
      throw "No space left on device";
    });
    await open();
    await page!.click(autostartSwitch());
    expect(banner()).toBe("没能保存：No space left on device");
    expect(page!.text()).toContain("下次登录生效。No space left on device");
  });
});

describe("export and import", () => {
  const path = "/home/u/Downloads/kivo-config.json";

  it("fills the path with the exported file and imports it back with one click", async () => {
    native = fakeNative();
    native.shell.replies.set("export_config", () => path);
    native.shell.replies.set("import_config", () => {
      native.stored = { ...native.stored, targetLang: "ja" };
      return {
        providerId: "openai", targetLang: "ja", customStyleCount: 0, glossaryCount: 3, bundleVersion: 1,
        endpointChanges: [], blacklistAdded: [], blacklistRemoved: [],
      };
    });
    await open();
    const importButton = page!.$<HTMLButtonElement>("#pref-import");
    expect(importButton.disabled).toBe(true);
    await page!.click("#pref-export");
    expect(page!.$<HTMLInputElement>("#pref-import-path").value).toBe(path);
    expect(page!.text()).toContain(`已导出到 ${path}`);
    await page!.click(importButton);
    expect(native.shell.commands("import_config")[0].args).toEqual({ path });
    expect(page!.text()).toContain("已导入（格式 v1）：自建风格 0 条，术语表 3 个。");
    expect(page!.$<HTMLSelectElement>("#pref-target-lang").value).toBe("ja");
    expect(native.shell.commands("style_catalog")).toHaveLength(2);
  });

  it("shows the command's own text for a failed import, the path trimmed", async () => {
    native = fakeNative();
    native.shell.replies.set("import_config", () => {
      throw "不是有效的 kivo 配置文件：expected value at line 1 column 1";
    });
    await open();
    const field = page!.$<HTMLInputElement>("#pref-import-path");
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setValue.call(field, "   ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(page!.$<HTMLButtonElement>("#pref-import").disabled).toBe(true);
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setValue.call(field, "  /tmp/x.json ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await page!.click("#pref-import");
    expect(native.shell.commands("import_config")[0].args).toEqual({ path: "/tmp/x.json" });
    expect(page!.text()).toContain("不是有效的 kivo 配置文件：expected value at line 1 column 1");
  });
});

describe("About", () => {
  it("reads 未知 until the version answers, and keeps it when that fails", async () => {
    native = fakeNative();
    const version = deferred<string>();
    native.shell.replies.set("app_version", () => version.promise);
    await open();
    await page!.click("#pref-tab-about");
    expect(page!.text()).toContain("版本 未知");
    version.reject("boom");
    await settle();
    expect(page!.text()).toContain("版本 未知");
  });

  it("opens the website and the contact mail link of the build", async () => {
    const { website, contactAddress } = productLinks;
    native = fakeNative();
    await open();
    await page!.click("#pref-tab-about");
    for (const label of ["官网", "发送反馈"]) {
      await page!.click(page!.$(`button[aria-label="${label}"]`));
    }
    expect(native.shell.commands("open_external").map((c) => c.args.url)).toEqual([website, `mailto:${contactAddress}`]);
    expect(page!.text()).toContain(`有问题或建议，欢迎写信到 ${contactAddress}。`);
  });

  it("the guide button opens the welcome guide", async () => {
    native = fakeNative();
    await open();
    await page!.click(page!.$('button[aria-label="新手引导"]'));
    expect(native.shell.commands("open_onboarding")).toHaveLength(1);
    expect(buttonByText(page!.host, "导出")).toBeTruthy();
  });
});
