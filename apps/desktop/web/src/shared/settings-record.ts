// The settings record as get_settings answers it and save_settings takes it
// (camelCase keys, in the native side's order). Types only: no code.

export interface ModelRef {
  providerId: string;
  model: string;
}

export interface SceneModels {
  selection: ModelRef | null;
  compose: ModelRef | null;
  silentReplace: ModelRef | null;
  ocr: ModelRef | null;
  compare: ModelRef[];
  wordCard: ModelRef | null;
}

export interface ProviderLimit {
  providerId: string;
  limitUsd: number;
}

export interface FewShotExample {
  source: string;
  target: string;
}

export interface CustomStyle {
  id: string;
  label: string;
  instruction: string;
  temperature: number;
  fewShot: FewShotExample[];
  explain: boolean;
}

export interface Settings {
  providerId: string;
  model: string;
  targetLang: string;
  secondaryTargetLang: string;
  styleId: string;
  selectionHotkey: string;
  silentReplaceHotkey: string;
  composeHotkey: string;
  compareHotkey: string;
  ocrHotkey: string;
  ocrSilentHotkey: string;
  speakHotkey: string;
  customBaseUrl: string;
  monthlyLimits: ProviderLimit[];
  limitAction: "warn" | "failover";
  sceneModels: SceneModels;
  fallbackModels: ModelRef[];
  providerBaseUrls: Record<string, string>;
  theme: string;
  nativeLang: string;
  trayIconStyle: string;
  selectionBlacklist: string[];
  uiScale: number;
  proxyMode: string;
  proxyUrl: string;
  targetLangMode: string;
  appTargetLangs: Record<string, string>;
  locale: string;
  launchAtLogin: boolean;
  privacyMode: boolean;
  onboardingDone: boolean;
  customStyles: CustomStyle[];
  compareProviders: string[];
  historyEnabled: boolean;
  historyRetentionDays: number;
}

/** A row of `provider_catalog` as the pages see it. */
export interface ProviderInfo {
  id: string;
  label: string;
  defaultModel: string;
  suggestedModels: string[];
  keysUrl: string;
  requiresKey: boolean;
  requiresBaseUrl: boolean;
  local: boolean;
}

/** A row of `style_catalog`. */
export interface StyleCatalogEntry {
  id: string;
  label: string;
  custom: boolean;
}
