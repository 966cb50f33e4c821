import { describe, expect, it } from "vitest";
import { defaultSettings } from "../../app/testing/native-records";
import {
  hotkeyListText,
  isStepDone,
  keySavedPatch,
  localModelPatch,
  nextStep,
  onboardingProgress,
  previousStep,
  type OnboardingFacts,
  type OnboardingStep,
} from "./guide";

const none: OnboardingFacts = {
  targetLang: "",
  keyConfigured: false,
  localModelFound: false,
  accessibilityTrusted: false,
  screenRecordingGranted: false,
  practiced: false,
};

describe("the guide's steps", () => {
  it.each([
    ["welcome", {}, true],
    ["languages", { targetLang: "   " }, false],
    ["languages", { targetLang: "ja" }, true],
    ["model", {}, false],
    ["model", { keyConfigured: true }, true],
    ["model", { localModelFound: true }, true],
    ["permissions", { screenRecordingGranted: true }, false],
    ["permissions", { accessibilityTrusted: true }, true],
    ["practice", {}, false],
    ["practice", { practiced: true }, true],
  ] as [OnboardingStep, Partial<OnboardingFacts>, boolean][])("%s with %j is done: %s", (step, facts, done) => {
    expect(isStepDone(step, { ...none, ...facts })).toBe(done);
  });

  it("counts the done steps and walks the order without wrapping", () => {
    expect(onboardingProgress(none)).toEqual({ done: 1, total: 5 });
    expect(onboardingProgress({ ...none, targetLang: "en", localModelFound: true, practiced: true })).toEqual({ done: 4, total: 5 });
    expect(["welcome", "languages", "model", "permissions", "practice"].map((s) => nextStep(s as OnboardingStep))).toEqual([
      "languages", "model", "permissions", "practice", null,
    ]);
    expect(previousStep("welcome")).toBeNull();
    expect(previousStep("model")).toBe("languages");
  });

  it.each([
    ["qwen2.5", false, true, { providerId: "ollama", model: "qwen2.5" }],
    ["qwen2.5", true, true, null],
    ["qwen2.5", false, false, null],
  ] as const)("a local model %s with key %s and a provider needing one %s patches %j", (model, keyConfigured, requiresKey, patch) => {
    expect(localModelPatch(model, { keyConfigured, requiresKey })).toEqual(patch);
  });

  it("switches to a saved key's provider and its default model, empty without one", () => {
    expect(keySavedPatch("deepseek", "deepseek-chat")).toEqual({ providerId: "deepseek", model: "deepseek-chat" });
    expect(keySavedPatch("azure", "")).toEqual({ providerId: "azure", model: "" });
    expect(keySavedPatch("gone", undefined)).toEqual({ providerId: "gone", model: "" });
  });

  it("writes the default hotkeys as the welcome lines show them", () => {
    const s = defaultSettings();
    expect(hotkeyListText(s.selectionHotkey)).toBe("Ctrl Ctrl");
    expect(hotkeyListText(s.composeHotkey, s.silentReplaceHotkey)).toBe("Alt+Super+A / Alt Alt");
    expect(hotkeyListText(s.ocrHotkey, s.ocrSilentHotkey)).toBe("Alt+Super+O / Alt+Shift+O");
    expect(hotkeyListText("RightCmd RightCmd", "")).toBe("RSuper RSuper / ");
  });
});
