import { describe, expect, it } from "vitest";
import { languageLabel, targetLanguages } from "./languages";

describe("languages", () => {
  it("offers nine target languages in order", () => {
    expect(targetLanguages.map((l) => l.code)).toEqual([
      "zh-CN", "zh-TW", "en", "ja", "ko", "fr", "de", "es", "ru",
    ]);
  });

  it.each([
    ["ko", "한국어"],
    ["zh-TW", "繁體中文"],
    ["it", "it"],
    ["", ""],
    ["EN", "EN"],
  ])("labels %j as %j", (code, label) => {
    expect(languageLabel(code)).toBe(label);
  });
});
