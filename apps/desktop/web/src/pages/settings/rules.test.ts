// The settings page's pure rules, as tables: limits, attention and first tab,
// hotkey checks and the import summary.
import { describe, expect, it } from "vitest";
import { lookupText, type TextKey, type TextParams } from "../../app/texts";
import { anyPermissionMissing, attentionTabs, initialTab, type TriState } from "./frame";
import { importSummaryText, type ImportSummary } from "./GeneralTab";
import { checkHotkey, normalizeHotkey, type OtherHotkey } from "./hotkeys";
import { limitFor, parseLimitText, spendLine, spentFor, withLimit } from "./limits";

const t = (key: TextKey, params?: TextParams) => lookupText("zh-CN", key, params);
const en = (key: TextKey, params?: TextParams) => lookupText("en", key, params);

describe("monthly limits", () => {
  it.each([
    ["", { kind: "none" }],
    ["   ", { kind: "none" }],
    ["12", { kind: "limit", value: 12 }],
    [" 12.5 ", { kind: "limit", value: 12.5 }],
    ["1e3", { kind: "limit", value: 1000 }],
    ["-3", { kind: "limit", value: 0 }],
    ["0", { kind: "limit", value: 0 }],
    ["12abc", { kind: "invalid" }],
    ["abc", { kind: "invalid" }],
    ["Infinity", { kind: "invalid" }],
    ["1,5", { kind: "invalid" }],
  ])("the field %j reads as %j", (text, reading) => {
    expect(parseLimitText(text)).toEqual(reading);
  });

  it("replaces a provider's limit at the end, removes it with none, never stores below 0", () => {
    const limits = [
      { providerId: "openai", limitUsd: 5 },
      { providerId: "deepseek", limitUsd: 1 },
      { providerId: "openai", limitUsd: 9 },
    ];
    expect(limitFor(limits, "openai")).toBe(5);
    expect(limitFor(limits, "qwen")).toBeNull();
    expect(withLimit(limits, "openai", 7)).toEqual([
      { providerId: "deepseek", limitUsd: 1 },
      { providerId: "openai", limitUsd: 7 },
    ]);
    expect(withLimit(limits, "openai", null)).toEqual([{ providerId: "deepseek", limitUsd: 1 }]);
    expect(withLimit([], "qwen", -2)).toEqual([{ providerId: "qwen", limitUsd: 0 }]);
    expect(withLimit([], "qwen", Number.NaN)).toEqual([]);
  });

  it.each([
    [null, 0.12345, "已用 $0.1235 · 不限"],
    [2, 0.5, "已用 $0.5000 / $2.00"],
    [2, 2, "已用 $2.0000 / $2.00（已超限）"],
    [0, 0, "已用 $0.0000 / $0.00（已超限）"],
  ])("limit %j and spent %j read %j", (limit, spent, line) => {
    expect(spendLine(limit, spent, t)).toBe(line);
  });

  it("takes the first spend row of a provider, 0 without one", () => {
    const spend = [
      { providerId: "openai", costUsd: 1.5 },
      { providerId: "openai", costUsd: 9 },
    ];
    expect(spentFor(spend, "openai")).toBe(1.5);
    expect(spentFor(spend, "qwen")).toBe(0);
  });
});

describe("attention dots and the first tab", () => {
  const cases: [TriState, TriState, TriState, boolean, string[], string][] = [
    // keyConfigured, accessibility, screenRecording, overLimit → dots, first tab
    [true, true, true, false, [], "general"],
    [false, true, true, false, ["engine"], "engine"],
    [null, true, true, false, [], "general"],
    [true, false, null, false, ["permissions"], "permissions"],
    [true, null, null, false, [], "general"],
    [true, true, null, false, [], "general"],
    [false, false, true, true, ["engine", "permissions", "advanced"], "engine"],
    [null, null, false, true, ["permissions", "advanced"], "permissions"],
  ];
  it.each(cases)("key %j, permissions %j/%j, over limit %j", (key, a11y, screen, over, dots, first) => {
    const facts = { keyConfigured: key, permissionMissing: anyPermissionMissing(a11y, screen), someProviderOverLimit: over };
    expect([...attentionTabs(facts)]).toEqual(dots);
    // The first tab never looks at the limits: spend is not known yet when it is chosen.
    expect(initialTab({ ...facts, someProviderOverLimit: false })).toBe(first);
  });
});

describe("hotkey checks", () => {
  it.each([
    ["Alt+Cmd+A", "alt+cmd+a"],
    ["Option+Command+a", "alt+cmd+a"],
    ["Cmd+Alt+A", "alt+cmd+a"],
    ["cmd+option+esc", "alt+cmd+esc"],
    ["Super+Meta+Ctrl+Ctrl+K", "ctrl+cmd+k"],
    [" Shift + opt + F5 ", "alt+shift+f5"],
    ["Ctrl+ArrowUp", "ctrl+up"],
    ["Ctrl+Alt+ArrowLeft", "ctrl+alt+left"],
    ["Escape", "esc"],
    ["Ctrl Ctrl", "ctrl ctrl"],
    ["RightCmd RightCmd", "rightcmd rightcmd"],
    ["", ""],
    [" + + ", ""],
  ])("%j compares as %j", (text, canonical) => {
    expect(normalizeHotkey(text)).toBe(canonical);
  });

  const others: OtherHotkey[] = [
    { label: "输入框替换", value: "Alt Alt" },
    { label: "撰写窗", value: "Alt+Cmd+A" },
    { label: "截图翻译", value: "RightCmd RightCmd" },
    { label: "只识别文字", value: "" },
  ];
  it.each([
    ["", null],
    ["Ctrl Ctrl", null],
    ["Option Option", { kind: "duplicate", subject: "输入框替换" }],
    ["LeftAlt LeftAlt", { kind: "duplicate", subject: "输入框替换" }],
    ["Cmd Cmd", { kind: "duplicate", subject: "截图翻译" }],
    ["LeftCmd LeftCmd", null],
    ["Shift+K", { kind: "no-modifier", subject: null }],
    ["F5", { kind: "no-modifier", subject: null }],
    ["Option+Command+A", { kind: "duplicate", subject: "撰写窗" }],
    ["Cmd+Alt+A", { kind: "duplicate", subject: "撰写窗" }],
    ["Alt+Tab", { kind: "system", subject: "切换窗口" }],
    ["Cmd+Tab", { kind: "system", subject: "切换应用" }],
    ["Alt+Ctrl+L", { kind: "system", subject: "锁定屏幕" }],
    ["Cmd+Space", { kind: "system", subject: "切换输入法" }],
    ["Ctrl+Alt+ArrowUp", { kind: "system", subject: "切换工作区" }],
    ["Ctrl+Alt+ArrowRight", { kind: "system", subject: "切换工作区" }],
    ["Ctrl+ArrowUp", null],
    ["Ctrl+Alt+K", null],
  ])("%j gives %j", (value, issue) => {
    expect(checkHotkey(value, others)).toEqual(issue);
  });
});

describe("importSummaryText", () => {
  const bare: ImportSummary = {
    providerId: "openai",
    targetLang: "en",
    customStyleCount: 2,
    glossaryCount: 1,
    bundleVersion: 1,
    endpointChanges: [],
    blacklistAdded: [],
    blacklistRemoved: [],
  };
  it.each([
    [bare, "已导入（格式 v1）：自建风格 2 条，术语表 1 个。"],
    [
      { ...bare, endpointChanges: [["custom", "https://llm.example/v1"], ["ollama", ""]] },
      "已导入（格式 v1）：自建风格 2 条，术语表 1 个。 请求地址已更改（API Key 会发到这里）：custom → https://llm.example/v1, ollama → 内置地址。",
    ],
    [
      { ...bare, blacklistAdded: ["Slack", "Signal"], blacklistRemoved: ["1password"] },
      "已导入（格式 v1）：自建风格 2 条，术语表 1 个。 取词黑名单新增：Slack, Signal。 取词黑名单移除：1password。这些应用里选中的文字以后会被读取并发给翻译服务。",
    ],
  ] as [ImportSummary, string][])("%#", (summary, text) => {
    expect(importSummaryText(summary, t)).toBe(text);
  });

  it("speaks the interface language", () => {
    expect(importSummaryText({ ...bare, endpointChanges: [["custom", ""]] }, en)).toBe(
      `${en("prefs.general.imported", { version: 1, styles: 2, glossaries: 1 })} ${en("prefs.general.importedEndpoints", {
        list: `custom → ${en("prefs.general.importedEndpointDefault")}`,
      })}`,
    );
  });
});
