// The target languages the pages offer, with their labels as shown in every
// interface language.
export interface TargetLanguage {
  code: string;
  label: string;
}

export const targetLanguages: readonly TargetLanguage[] = [
  { code: "zh-CN", label: "简体中文" },
  { code: "zh-TW", label: "繁體中文" },
  { code: "en", label: "English" },
  { code: "ja", label: "日本語" },
  { code: "ko", label: "한국어" },
  { code: "fr", label: "Français" },
  { code: "de", label: "Deutsch" },
  { code: "es", label: "Español" },
  { code: "ru", label: "Русский" },
];

// The label of a language code; an unknown code is shown as it is.
export function languageLabel(code: string): string {
  return targetLanguages.find((l) => l.code === code)?.label ?? code;
}
