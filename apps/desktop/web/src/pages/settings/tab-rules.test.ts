// The pure rules of the Translate and Engine tabs and the editors, as tables:
// model pairs and lists, the engine line, the blocklist, the style and
// glossary helpers and the terms area the glossary import reads back.
import { describe, expect, it } from "vitest";
import { lookupText, type TextKey, type TextParams } from "../../app/texts";
import { providerCatalog } from "../../app/testing/native-records";
import type { CustomStyle, SceneModels } from "../../shared/settings-record";
import {
  customStyleSummary,
  glossarySummary,
  glossaryTermsText,
  newCustomStyle,
  newGlossary,
  parseTemperature,
  removeById,
  upsertById,
} from "./editing";
import { blocklistLines } from "./LanguageRules";
import { parseRetentionText } from "./retention";
import { addModelRef, isCompleteModelRef, modelRefText, removeAt, sameModelRef, setSceneModel, shiftItem } from "./model-refs";
import { engineLine, toggleProvider } from "./TranslateTab";

const t = (key: TextKey, params?: TextParams) => lookupText("zh-CN", key, params);
const en = (key: TextKey, params?: TextParams) => lookupText("en", key, params);
const ref = (providerId: string, model: string) => ({ providerId, model });

describe("model pairs", () => {
  it.each([
    [null, false],
    [ref("openai", "gpt-4o"), true],
    [ref(" ", "gpt-4o"), false],
    [ref("openai", "  "), false],
    [ref(" openai", " gpt "), true],
  ])("%j is complete: %j", (r, complete) => {
    expect(isCompleteModelRef(r)).toBe(complete);
  });

  it("adds only complete pairs that are not in the list yet, compared exactly", () => {
    const list = [ref("openai", "gpt-4o")];
    expect(addModelRef(list, ref("openai", "gpt-4o"))).toBe(list);
    expect(addModelRef(list, ref("openai", ""))).toBe(list);
    expect(addModelRef(list, ref("openai", " gpt-4o"))).toEqual([ref("openai", "gpt-4o"), ref("openai", " gpt-4o")]);
    expect(addModelRef(list, ref("openai", "GPT-4o"))).toHaveLength(2);
    expect(sameModelRef(ref("a", "m"), ref("a", "m "))).toBe(false);
  });

  const abc = ["a", "b", "c"];
  it.each([
    [0, -1, abc],
    [2, +1, abc],
    [0, +1, ["b", "a", "c"]],
    [2, -1, ["a", "c", "b"]],
    [5, -1, abc],
  ])("shiftItem at %j by %j", (index, delta, expected) => {
    const shifted = shiftItem(abc, index, delta);
    expect(shifted).toEqual(expected);
    if (expected === abc) expect(shifted).toBe(abc);
  });

  it("removes by position and writes the raw id, or the default text", () => {
    expect(removeAt(abc, 1)).toEqual(["a", "c"]);
    expect(modelRefText(ref("openai", "gpt-4o"), t)).toBe("openai · gpt-4o");
    expect(modelRefText(ref("openai", ""), t)).toBe("用默认模型");
  });

  it("stores a scene pair only when complete, leaving the other members", () => {
    const scenes: SceneModels = {
      selection: ref("openai", "gpt-4o"), compose: null, silentReplace: null, ocr: null, compare: [ref("a", "b")], wordCard: null,
    };
    expect(setSceneModel(scenes, "ocr", ref("deepseek", "deepseek-chat"))).toEqual({ ...scenes, ocr: ref("deepseek", "deepseek-chat") });
    expect(setSceneModel(scenes, "selection", ref("deepseek", " "))).toEqual({ ...scenes, selection: null });
    expect(setSceneModel(scenes, "selection", ref("", "gpt-4o")).selection).toBeNull();
  });
});

describe("Translate tab rules", () => {
  it.each([
    [{ providerId: "openai", model: "gpt-4o" }, "OpenAI · gpt-4o"],
    [{ providerId: "openai", model: "" }, "OpenAI · gpt-4o-mini"],
    [{ providerId: "gone", model: "x" }, "还没有选引擎"],
  ])("engine line of %j", (settings, line) => {
    expect(engineLine(settings, providerCatalog, t)).toBe(line);
  });

  it("ticks by appending and clears every occurrence; the blocklist keeps trimmed names", () => {
    expect(toggleProvider(["a", "b", "c", "d"], "e", true)).toEqual(["a", "b", "c", "d", "e"]);
    expect(toggleProvider(["a", "b", "a"], "a", false)).toEqual(["b"]);
    expect(blocklistLines("  1password \n\n\r\n KeePassXC\r\n  ")).toEqual(["1password", "KeePassXC"]);
  });
});

describe("custom styles", () => {
  const style = (extra: Partial<CustomStyle>): CustomStyle => ({ ...newCustomStyle(0), ...extra });

  it("makes ids from the time in base 36", () => {
    expect(newCustomStyle(46_691)).toEqual({
      id: "custom-100z", label: "", instruction: "", temperature: 0.2, fewShot: [], explain: false,
    });
    expect(newGlossary(46_691)).toEqual({ id: "glossary-100z", name: "", sourceLang: "", targetLang: "", entries: [] });
  });

  it("replaces every element with the id in place, or appends", () => {
    const list = [{ id: "a", v: 1 }, { id: "b", v: 1 }, { id: "a", v: 2 }];
    expect(upsertById(list, { id: "a", v: 9 })).toEqual([{ id: "a", v: 9 }, { id: "b", v: 1 }, { id: "a", v: 9 }]);
    expect(upsertById(list, { id: "c", v: 0 })).toEqual([...list, { id: "c", v: 0 }]);
    expect(removeById(list, "a")).toEqual([{ id: "b", v: 1 }]);
  });

  it.each([
    ["", 0.2],
    ["abc", 0.2],
    ["0.7", 0.7],
    ["-1", 0],
    ["2.5", 2],
    ["3", 2],
    ["1e-1", 0.1],
    ["1e3", 2],
    ["0.5abc", 0.2],
    ["Infinity", 0.2],
  ])("temperature field %j reads %j", (text, value) => {
    expect(parseTemperature(text)).toBe(value);
  });

  it.each([
    [{}, "温度 0.2 · 未填风格指令", "temperature 0.2 · no instructions yet"],
    [{ temperature: 1, instruction: "短", fewShot: [{ source: "a", target: "b" }], explain: true }, "温度 1.0 · 1 个示例 · 附解释", "temperature 1.0 · examples: 1 · with explanation"],
    [{ temperature: 0.25, instruction: "  " }, "温度 0.3 · 未填风格指令", "temperature 0.3 · no instructions yet"],
  ])("summary of %j", (extra, zh, english) => {
    expect(customStyleSummary(style(extra), t)).toBe(zh);
    expect(customStyleSummary(style(extra), en)).toBe(english);
  });
});

describe("glossaries", () => {
  it.each([
    ["", "", 0, "不限 → 不限 · 0 条"],
    [" en ", "zh-CN", 2, "en → zh-CN · 2 条"],
  ])("summary of %j → %j with %j entries", (sourceLang, targetLang, count, line) => {
    const entries = Array.from({ length: count }, () => ({ source: "a", target: "b" }));
    expect(glossarySummary({ ...newGlossary(0), sourceLang, targetLang, entries }, t)).toBe(line);
  });

  it("fills the terms area so that every field reads back whole", () => {
    expect(glossaryTermsText([])).toBe("");
    expect(
      glossaryTermsText([
        { source: "原文", target: "译文" }, // reads like a header, kept by the header line before it
        { source: "Transformer", target: "变换器" },
        { source: "a, b", target: 'say "hi"' },
        { source: "tab\there", target: "two\nlines" },
        { source: "#tag", target: "标签" },
      ]),
    ).toBe(
      ["原文\t译文", "原文\t译文", "Transformer\t变换器", '"a, b"\t"say ""hi"""', '"tab\there"\t"two\nlines"', "#tag\t标签"].join("\n"),
    );
  });
});

describe("history retention", () => {
  it.each([
    ["30", { kind: "days", value: 30 }],
    [" 0 ", { kind: "days", value: 0 }],
    ["1e3", { kind: "days", value: 1000 }],
    ["7.9", { kind: "days", value: 7 }],
    ["-3", { kind: "days", value: 0 }],
    ["", { kind: "invalid" }],
    ["  ", { kind: "invalid" }],
    ["abc", { kind: "invalid" }],
    ["12abc", { kind: "invalid" }],
    ["Infinity", { kind: "invalid" }],
  ])("the field %j reads as %j", (text, reading) => {
    expect(parseRetentionText(text)).toEqual(reading);
  });
});
