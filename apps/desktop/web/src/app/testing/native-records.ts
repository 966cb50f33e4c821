// The native side's records as its commands answer them by default, for page
// tests: the settings of a fresh configuration and the provider catalogue.
import type { ProviderInfo, Settings } from "../../shared/settings-record";

export function defaultSettings(): Settings {
  return {
    providerId: "openai",
    model: "gpt-4o-mini",
    targetLang: "zh-CN",
    secondaryTargetLang: "en",
    styleId: "standard",
    selectionHotkey: "Ctrl Ctrl",
    silentReplaceHotkey: "Alt Alt",
    composeHotkey: "Alt+Cmd+A",
    compareHotkey: "Alt+P",
    ocrHotkey: "Alt+Cmd+O",
    ocrSilentHotkey: "Alt+Shift+O",
    speakHotkey: "Alt+R",
    customBaseUrl: "",
    monthlyLimits: [],
    limitAction: "warn",
    sceneModels: { selection: null, compose: null, silentReplace: null, ocr: null, compare: [], wordCard: null },
    fallbackModels: [],
    providerBaseUrls: {},
    theme: "system",
    nativeLang: "",
    trayIconStyle: "template",
    selectionBlacklist: ["1password", "keepassxc", "bitwarden", "keychain"],
    uiScale: 1,
    proxyMode: "system",
    proxyUrl: "",
    targetLangMode: "fixed",
    appTargetLangs: {},
    locale: "system",
    launchAtLogin: false,
    privacyMode: false,
    onboardingDone: false,
    customStyles: [],
    compareProviders: [],
    historyEnabled: true,
    historyRetentionDays: 90,
  };
}

const row = (id: string, label: string, defaultModel: string, extra: Partial<ProviderInfo> = {}): ProviderInfo => ({
  id,
  label,
  defaultModel,
  suggestedModels: defaultModel ? [defaultModel] : [],
  keysUrl: `https://${id}.example/keys`,
  requiresKey: true,
  requiresBaseUrl: false,
  local: false,
  ...extra,
});

/** A catalogue in the native order, shortened to the rows the pages treat differently. */
export const providerCatalog: ProviderInfo[] = [
  row("openai", "OpenAI", "gpt-4o-mini"),
  row("azure", "Azure OpenAI", "", { requiresBaseUrl: true }),
  row("deepseek", "DeepSeek", "deepseek-chat"),
  row("ollama", "Ollama（本机）", "", { requiresKey: false, local: true }),
  row("custom", "自定义端点", "", { keysUrl: "", requiresBaseUrl: true }),
];
