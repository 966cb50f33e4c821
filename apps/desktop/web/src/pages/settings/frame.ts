// The settings frame's rules: the tabs in sidebar order, which of them need
// attention and which one opens first. An unknown state (a failed query)
// never raises a dot nor chooses a tab.
import type { TextKey } from "../../app";
import type { ProviderInfo } from "../../shared/settings-record";

export type SettingsTab = "general" | "translate" | "engine" | "permissions" | "advanced" | "about";

export const settingsTabs: readonly SettingsTab[] = ["general", "translate", "engine", "permissions", "advanced", "about"];

export const tabLabelKeys: Readonly<Record<SettingsTab, TextKey>> = {
  general: "prefs.tab.general",
  translate: "prefs.tab.translate",
  engine: "prefs.tab.engine",
  permissions: "prefs.tab.permissions",
  advanced: "prefs.tab.advanced",
  about: "prefs.tab.about",
};

/** true, false, or null when the query failed or has not answered. */
export type TriState = boolean | null;

export interface AttentionFacts {
  keyConfigured: TriState;
  permissionMissing: TriState;
  someProviderOverLimit: boolean;
}

export function anyPermissionMissing(...states: TriState[]): TriState {
  if (states.some((s) => s === false)) return true;
  if (states.every((s) => s === true)) return false;
  return null;
}

export function attentionTabs(facts: AttentionFacts): Set<SettingsTab> {
  const tabs = new Set<SettingsTab>();
  if (facts.keyConfigured === false) tabs.add("engine");
  if (facts.permissionMissing === true) tabs.add("permissions");
  if (facts.someProviderOverLimit) tabs.add("advanced");
  return tabs;
}

export function initialTab(facts: AttentionFacts): SettingsTab {
  if (facts.keyConfigured === false) return "engine";
  if (facts.permissionMissing === true) return "permissions";
  return "general";
}

/** A provider missing from the catalogue counts as needing a key. */
export function requiresKey(providers: readonly ProviderInfo[], providerId: string): boolean {
  return providers.find((p) => p.id === providerId)?.requiresKey ?? true;
}
