import { describe, expect, it } from "vitest";
import { lookupText } from "../../app/texts";
import type { TextKey, TextParams, UiLocale } from "../../app";
import {
  finishedTranslation,
  initialPanelState,
  panelHeaderLine,
  panelMetricsLine,
  panelStatusLine,
  readDone,
  replaceNotice,
  retranslateMode,
  type DonePayload,
  type PanelState,
} from "./index";

const translator = (locale: UiLocale) => (key: TextKey, params?: TextParams) => lookupText(locale, key, params);
const zh = translator("zh-CN");
const en = translator("en");

const metrics = (more: Partial<DonePayload>): DonePayload => ({
  ...readDone({ requestId: 1, inputTokens: 1200, outputTokens: 345, totalMs: 2950 })!,
  ...more,
});
const view = (more: Partial<PanelState>): PanelState => ({ ...initialPanelState, ...more });

describe("panel lines", () => {
  it.each<[string, Partial<PanelState>, string]>([
    ["empty before any start", {}, ""],
    ["provider, model and target", { provider: "OpenAI", model: "gpt-4o-mini", targetLang: "中文" }, "OpenAI · gpt-4o-mini · 中文"],
    ["empty parts left out", { provider: "Ollama（本机）", targetLang: "English" }, "Ollama（本机） · English"],
    ["the offline word for the provider", { offline: true, provider: "OpenAI", model: "qwen2", targetLang: "中文" }, "离线 · qwen2 · 中文"],
  ])("header: %s", (_, fields, line) => {
    expect(panelHeaderLine(view(fields), zh)).toBe(line);
  });

  it.each<[string, Partial<DonePayload>, typeof zh, string]>([
    ["the zh-CN example", { estimated: true, costUsd: 0.0031, firstTokenMs: 412 }, zh, "1200 → 345 tokens（估算） · $0.0031 · 首字 412ms / 共 2950ms"],
    ["four decimals, cut", { costUsd: 0.00123, firstTokenMs: 5 }, zh, "1200 → 345 tokens · $0.0012 · 首字 5ms / 共 2950ms"],
    ["a zero cost", { costUsd: 0, firstTokenMs: 10 }, en, "1200 → 345 tokens · $0.0000 · First token 10ms / total 2950ms"],
    ["no price, no first token", { costUsd: null, firstTokenMs: null }, zh, "1200 → 345 tokens · 无价格信息 · 2950ms"],
    ["no grouping, English estimate", { inputTokens: 1234567, estimated: true, costUsd: 12.5, firstTokenMs: null }, en, "1234567 → 345 tokens (estimated) · $12.5000 · 2950ms"],
  ])("metrics: %s", (_, more, t, line) => {
    expect(panelMetricsLine(metrics(more), t)).toBe(line);
  });

  it("has no metrics line without metrics", () => {
    expect(panelMetricsLine(null, zh)).toBeNull();
  });

  it.each<[Partial<PanelState>, string | null]>([
    [{ mode: "silentReplace", status: "streaming" }, "完成后会替换原处…"],
    [{ mode: "silentReplace", status: "done", replaced: true }, "原文已替换"],
    [{ mode: "silentReplace", status: "done", replaced: false }, null],
    [{ mode: "silentReplace", status: "done", pastedUnchecked: true }, "译文已粘贴，没能确认它替换了原文"],
    [{ mode: "silentReplace", status: "error" }, null],
    [{ mode: "selection", status: "streaming" }, null],
    [{ mode: "ocr", status: "done", replaced: true }, null],
  ])("status line of %o", (fields, line) => {
    expect(panelStatusLine(view(fields), zh)).toBe(line);
  });

  it.each<[unknown, string]>([
    [null, "panel.replaced"],
    ["pastedUnchecked", "panel.pastedUnchecked"],
  ])("the replace command's reply %o is told as %s", (reply, key) => {
    expect(replaceNotice(reply)).toBe(key);
  });

  it.each<[Partial<PanelState>, "ocr" | null, string | null]>([
    [{ mode: "ocr", status: "streaming", translation: "半" }, "ocr", null],
    [{ mode: "ocr", status: "done", translation: "全文" }, "ocr", "全文"],
    [{ mode: "silentReplace", status: "error", translation: "部分" }, null, "部分"],
    [{ mode: "selection", status: "error", translation: "" }, null, null],
    [{ mode: "compose", status: "idle" }, null, null],
  ])("selectors of %o", (fields, mode, finished) => {
    expect(retranslateMode(view(fields))).toBe(mode);
    expect(finishedTranslation(view(fields))).toBe(finished);
  });
});
