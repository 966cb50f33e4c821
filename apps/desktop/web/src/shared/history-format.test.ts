import { describe, expect, it } from "vitest";
import { lookupText } from "../app/texts";
import type { TextKey, TextParams } from "../app";
import {
  dailyBars,
  dayBarTitle,
  favoriteMetaLine,
  formatTimestamp,
  historyMetaLine,
  sceneLabel,
  usageLine,
  type DailyUsage,
  type HistoryRow,
} from "./history-format";

const zh = (key: TextKey, params?: TextParams) => lookupText("zh-CN", key, params);
const en = (key: TextKey, params?: TextParams) => lookupText("en", key, params);

const row = (more: Partial<HistoryRow>): HistoryRow => ({
  id: 1,
  createdAt: 0,
  sourceText: "hello",
  translatedText: "你好",
  providerId: "openai",
  model: "gpt-4o-mini",
  scene: "selection",
  styleId: "",
  sourceApp: "",
  inputTokens: 12,
  outputTokens: 5,
  estimated: false,
  costUsd: 0.0123,
  ...more,
});

const day = (d: string, count: number, more: Partial<DailyUsage> = {}): DailyUsage => ({
  day: d,
  count,
  inputTokens: 0,
  outputTokens: 0,
  costUsd: 0,
  unpriced: 0,
  ...more,
});

describe("sceneLabel", () => {
  it.each([
    ["selection", "划词"],
    ["silentReplace", "原地替换"],
    ["compose", "撰写窗"],
    ["compare", "对比"],
    ["ocr", "ocr"],
    ["", ""],
  ])("%s → %s", (scene, label) => expect(sceneLabel(scene, zh)).toBe(label));
});

describe("formatTimestamp", () => {
  it("pads every field and uses the local zone", () => {
    const seconds = new Date(2024, 0, 5, 7, 3, 59).getTime() / 1000;
    expect(formatTimestamp(seconds)).toBe("2024-01-05 07:03");
    expect(formatTimestamp(new Date(2024, 11, 31, 23, 59).getTime() / 1000)).toBe("2024-12-31 23:59");
  });
});

describe("historyMetaLine", () => {
  it.each<[string, Partial<HistoryRow>, string]>([
    ["four parts when style, estimate and app are absent", {}, "openai · gpt-4o-mini · 划词 · 12 → 5 tokens · $0.0123"],
    [
      "every part in order",
      { styleId: "formal", estimated: true, sourceApp: "firefox", scene: "compose", costUsd: 0 },
      "openai · gpt-4o-mini · 撰写窗 · formal · 12 → 5 tokens · 估算 · $0.0000 · firefox",
    ],
    ["a null cost is unpriced", { costUsd: null, scene: "ocr" }, "openai · gpt-4o-mini · ocr · 12 → 5 tokens · 未计价"],
    ["cost rounded to four decimals", { costUsd: 1.23456 }, "openai · gpt-4o-mini · 划词 · 12 → 5 tokens · $1.2346"],
  ])("%s", (_, more, line) => expect(historyMetaLine(row(more), zh)).toBe(line));
});

describe("usageLine", () => {
  const summary = { count: 3, inputTokens: 1200, outputTokens: 300, costUsd: 0.5, unpriced: 0 };
  it.each<[string, Parameters<typeof usageLine>[0], string]>([
    ["loading before an answer", null, "正在读取本月用量…"],
    ["all priced", summary, "本月 3 次 · 1200 → 300 tokens · $0.5000"],
    ["some unpriced", { ...summary, unpriced: 2 }, "本月 3 次 · 1200 → 300 tokens · $0.5000（另有 2 条未计价）"],
  ])("%s", (_, s, line) => expect(usageLine(s, zh)).toBe(line));

  it("follows the interface language", () => {
    expect(usageLine(summary, en)).toBe("This month: 3 translations · 1200 → 300 tokens · $0.5000");
  });
});

describe("dailyBars", () => {
  it("keeps the 14 newest of 15 days in date order", () => {
    const rows = Array.from({ length: 15 }, (_, i) => day(`2024-03-${String(i + 1).padStart(2, "0")}`, i + 1)).reverse();
    const bars = dailyBars(rows);
    expect(bars.map((b) => b.day)).toEqual(rows.slice(0, 14).reverse().map((r) => r.day));
    expect(bars[0]).toMatchObject({ day: "2024-03-02", label: "03-02", count: 2, ratio: 2 / 15 });
    expect(bars[13].ratio).toBe(1);
  });

  it.each<[string, DailyUsage[], number[]]>([
    ["no rows", [], []],
    ["all counts zero", [day("2024-03-01", 0), day("2024-03-02", 0)], [0, 0]],
    ["busiest day is 1", [day("2024-03-02", 4), day("2024-03-01", 8)], [1, 0.5]],
  ])("ratios: %s", (_, rows, ratios) => expect(dailyBars(rows).map((b) => b.ratio)).toEqual(ratios));

  it("honours a shorter window and leaves its input alone", () => {
    const rows = [day("2024-03-03", 1), day("2024-03-01", 1), day("2024-03-02", 1)];
    expect(dailyBars(rows, 2).map((b) => b.day)).toEqual(["2024-03-02", "2024-03-03"]);
    expect(rows[0].day).toBe("2024-03-03");
  });
});

describe("dayBarTitle", () => {
  const [bar] = dailyBars([day("2024-03-01", 4, { costUsd: 0.02 })]);
  it.each([
    [0, "2024-03-01 · 4 次 · $0.0200"],
    [1, "2024-03-01 · 4 次 · $0.0200（1 条未计价）"],
  ])("unpriced %i", (unpriced, title) => expect(dayBarTitle({ ...bar, unpriced }, zh)).toBe(title));
});

describe("favoriteMetaLine", () => {
  it.each<[string, string | null, string]>([
    ["word", "en", "单词 · en"],
    ["sentence", null, "句子"],
    ["sentence", "", "句子"],
    ["other", "ja", "句子 · ja"],
  ])("%s with target %s", (kind, targetLang, line) =>
    expect(favoriteMetaLine({ id: 1, kind, text: "x", translation: null, targetLang }, zh)).toBe(line),
  );
});
