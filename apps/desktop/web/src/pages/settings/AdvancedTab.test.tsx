// @vitest-environment jsdom
// The Advanced tab inside the settings page against a fake native side: the
// proxy's pending custom choice, the usage line, the limits with their spend
// lines, and the retention field's reading.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setUiLocale } from "../../app/locale";
import { deferred, fakeNative, render, settle, type FakeNative, type Rendered } from "../../app/testing/page-harness";
import { type as typeInto } from "../../app/testing/render";
import type { Settings } from "../../shared/settings-record";
import { SettingsPage } from "./SettingsPage";

let native: FakeNative;
let page: Rendered;

beforeEach(() => setUiLocale("zh-CN"));
afterEach(() => {
  page?.unmount();
  delete window.__KIVO__;
});

async function openAdvanced(settings: Partial<Settings> = {}, replies: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  native = fakeNative("settings", settings);
  for (const [command, reply] of Object.entries(replies)) native.shell.replies.set(command, reply);
  page = await render(<SettingsPage />);
  await page.click("#pref-tab-advanced");
}

const saves = () => native.shell.commands("save_settings").map((c) => c.args.settings as Settings);
const banner = () => page.host.querySelector("[role=alert]")?.textContent ?? null;
const rowOf = (id: string) => page.$(`#${id}`).closest(".px-4")!.textContent;

async function commitField(id: string, text: string) {
  const field = page.$<HTMLInputElement>(`#${id}`);
  await typeInto(field, text);
  await act(async () => {
    field.focus();
    field.blur();
  });
  await settle();
  return field;
}

describe("proxy", () => {
  it("holds a custom choice without an address until one is committed, then saves both at once", async () => {
    await openAdvanced();
    await page.choose("#pref-proxy-mode", "custom");
    expect(page.$<HTMLInputElement>("#pref-proxy-url").placeholder).toBe("socks5://127.0.0.1:1080");
    await page.choose("#pref-proxy-mode", "system");
    expect(page.host.querySelector("#pref-proxy-url")).toBeNull();
    expect(saves()).toEqual([]);
    await page.choose("#pref-proxy-mode", "custom");
    await commitField("pref-proxy-url", "socks5://127.0.0.1:1080");
    expect(saves().map((s) => [s.proxyMode, s.proxyUrl])).toEqual([["custom", "socks5://127.0.0.1:1080"]]);
    expect(page.$<HTMLSelectElement>("#pref-proxy-mode").value).toBe("custom");
  });

  it("saves custom at once with a stored address; a refused address comes back with the native text", async () => {
    await openAdvanced({ proxyUrl: "http://127.0.0.1:8080" });
    await page.choose("#pref-proxy-mode", "custom");
    expect(saves().map((s) => s.proxyMode)).toEqual(["custom"]);
    const refusal = "代理地址要以 http:// / https:// / socks5:// / socks5h:// 开头（当前填的是「ftp://x」）。";
    native.shell.replies.set("save_settings", () => {
      throw refusal;
    });
    const field = await commitField("pref-proxy-url", "ftp://x");
    expect(banner()).toBe(`没能保存：${refusal}`);
    expect(rowOf("pref-proxy-url")).toContain(refusal);
    expect(field.value).toBe("http://127.0.0.1:8080");
  });
});

describe("usage and limits", () => {
  it("shows the loading line until the month's usage answers", async () => {
    const usage = deferred();
    await openAdvanced({}, { usage_summary: () => usage.promise });
    expect(page.text()).toContain("正在读取本月用量…");
    usage.resolve({ count: 3, inputTokens: 120, outputTokens: 80, costUsd: 0.0123, unpriced: 1 });
    await settle();
    expect(page.text()).not.toContain("正在读取本月用量…");
    expect(page.text()).toContain("本月 3 次");
  });

  it("a limit of 0 is over at once and raises the dot; an emptied field removes the limit", async () => {
    await openAdvanced({ monthlyLimits: [{ providerId: "deepseek", limitUsd: 5 }] }, {
      monthly_spend: () => [{ providerId: "openai", costUsd: 0.5 }],
    });
    expect(page.$("#pref-spend-openai").textContent).toBe("已用 $0.5000 · 不限");
    await commitField("pref-limit-openai", "0");
    expect(saves().at(-1)!.monthlyLimits).toEqual([{ providerId: "deepseek", limitUsd: 5 }, { providerId: "openai", limitUsd: 0 }]);
    expect(page.$("#pref-spend-openai").textContent).toBe("已用 $0.5000 / $0.00（已超限）");
    expect(page.$("#pref-spend-openai").className).toContain("text-warning");
    expect(page.$("nav #pref-tab-advanced").querySelector("[title]")).not.toBeNull();
    await commitField("pref-limit-deepseek", "2.345");
    expect(page.$("#pref-spend-deepseek").textContent).toBe("已用 $0.0000 / $2.35");
    expect(page.$<HTMLInputElement>("#pref-limit-deepseek").value).toBe("2.345");
    await commitField("pref-limit-openai", "");
    expect(saves().at(-1)!.monthlyLimits).toEqual([{ providerId: "deepseek", limitUsd: 2.345 }]);
    expect(page.$("nav #pref-tab-advanced").querySelector("[title]")).toBeNull();
  });
});

describe("retention", () => {
  it.each([
    ["1e3", 1000],
    ["7.9", 7],
    ["-3", 0],
    ["0", 0],
  ])("%j stores %j", async (text, days) => {
    await openAdvanced();
    await commitField("pref-retention", text);
    expect(saves().map((s) => s.historyRetentionDays)).toEqual([days]);
  });

  it("a blank field saves nothing, says so, and shows the stored days again", async () => {
    await openAdvanced();
    const field = await commitField("pref-retention", "");
    expect(saves()).toEqual([]);
    expect(rowOf("pref-retention")).toContain("不是有效的数字，没有保存。");
    expect(field.value).toBe("90");
  });
});

describe("number fields after a save", () => {
  // Enter saves once and the field shows the stored value; leaving it, and
  // coming back and leaving again, saves nothing more.
  it.each([
    ["pref-limit-openai", "-5", "0", (s: Settings) => s.monthlyLimits],
    ["pref-limit-openai", "1e3", "1000", (s: Settings) => s.monthlyLimits],
    ["pref-retention", "7.9", "7", (s: Settings) => s.historyRetentionDays],
    ["pref-retention", "1e3", "1000", (s: Settings) => s.historyRetentionDays],
  ])("#%s: %j shows %j", async (id, text, shown, stored) => {
    await openAdvanced();
    const field = page.$<HTMLInputElement>(`#${id}`);
    await act(async () => field.focus());
    await typeInto(field, text);
    await act(async () => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(saves()).toHaveLength(1);
    expect(field.value).toBe(shown);
    for (let round = 0; round < 2; ++round) {
      await act(async () => {
        field.blur();
        field.focus();
      });
      await settle();
    }
    expect(saves()).toHaveLength(1);
    expect(field.value).toBe(shown);
    expect(stored(saves()[0])).toEqual(id === "pref-retention" ? Number(shown) : [{ providerId: "openai", limitUsd: Number(shown) }]);
  });
});

describe("history", () => {
  it("switches save at once and the link opens the history window", async () => {
    await openAdvanced({}, { open_history: () => null });
    await page.click(page.$('[role=switch][aria-label="隐私模式"]'));
    await page.click(page.$('[role=switch][aria-label="记录翻译历史"]'));
    expect(saves().map((s) => [s.privacyMode, s.historyEnabled])).toEqual([[true, true], [true, false]]);
    await page.click(page.$('button[aria-label="打开翻译历史"]'));
    expect(native.shell.commands("open_history")).toHaveLength(1);
  });
});
