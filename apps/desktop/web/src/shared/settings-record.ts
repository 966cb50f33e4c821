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
