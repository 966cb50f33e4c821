// The welcome guide's rules: its five steps, when each counts as done, the
// way between them, and the settings a saved key or a found local model set.
import type { TextKey } from "../../app";
import { hotkeyLine } from "../../shared/hotkey-format";
import type { Settings } from "../../shared/settings-record";

export type OnboardingStep = "welcome" | "languages" | "model" | "permissions" | "practice";

export const onboardingSteps: readonly { id: OnboardingStep; titleKey: TextKey }[] = [
  { id: "welcome", titleKey: "onboarding.step.welcome" },
  { id: "languages", titleKey: "onboarding.step.languages" },
  { id: "model", titleKey: "onboarding.step.model" },
  { id: "permissions", titleKey: "onboarding.step.permissions" },
  { id: "practice", titleKey: "onboarding.step.practice" },
];

export const practiceSentence = "The quick brown fox jumps over the lazy dog.";

export interface OnboardingFacts {
  targetLang: string;
  keyConfigured: boolean;
  localModelFound: boolean;
  accessibilityTrusted: boolean;
  screenRecordingGranted: boolean;
  practiced: boolean;
}

export function isStepDone(step: OnboardingStep, facts: OnboardingFacts): boolean {
  switch (step) {
    case "welcome":
      return true;
    case "languages":
      return facts.targetLang.trim() !== "";
    case "model":
      return hasEngine(facts);
    case "permissions":
      // Screen recording is only needed for the screenshot hotkeys.
      return facts.accessibilityTrusted;
    case "practice":
      return facts.practiced;
  }
}

export function onboardingProgress(facts: OnboardingFacts): { done: number; total: number } {
  return {
    done: onboardingSteps.filter((s) => isStepDone(s.id, facts)).length,
    total: onboardingSteps.length,
  };
}

function neighbour(step: OnboardingStep, offset: number): OnboardingStep | null {
  const index = onboardingSteps.findIndex((s) => s.id === step) + offset;
  return onboardingSteps[index]?.id ?? null;
}

export const nextStep = (step: OnboardingStep) => neighbour(step, 1);
export const previousStep = (step: OnboardingStep) => neighbour(step, -1);

export function hasEngine(facts: Pick<OnboardingFacts, "keyConfigured" | "localModelFound">): boolean {
  return facts.keyConfigured || facts.localModelFound;
}

/** After a key is saved the guide translates with that provider and its default model. */
export function keySavedPatch(providerId: string, defaultModel: string | null | undefined): Partial<Settings> {
  return { providerId, model: defaultModel ?? "" };
}

/** A found local model replaces the provider only when that one needs a key and has none. */
export function localModelPatch(
  model: string,
  { keyConfigured, requiresKey }: { keyConfigured: boolean; requiresKey: boolean },
): Partial<Settings> | null {
  if (keyConfigured || !requiresKey) return null;
  return { providerId: "ollama", model };
}

/** Each hotkey on its line, the hotkeys joined by " / ". */
export function hotkeyListText(...hotkeys: string[]): string {
  return hotkeys.map((h) => hotkeyLine(h)).join(" / ");
}
