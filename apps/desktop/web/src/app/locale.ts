// The page's current interface language: the store the translator hook reads
// and the choice of the language from the `locale` setting and the system's
// preferred languages.

export type UiLocale = "zh-CN" | "zh-TW" | "en" | "ja";
export const uiLocales: readonly UiLocale[] = ["zh-CN", "zh-TW", "en", "ja"];
export const defaultUiLocale: UiLocale = "zh-CN";

/** The setting when it names a supported language exactly, else the system's first Chinese, Japanese or English tag. */
export function resolveUiLocale(setting: string, preferred: readonly string[] = []): UiLocale {
  const trimmed = setting.trim();
  if ((uiLocales as readonly string[]).includes(trimmed)) return trimmed as UiLocale;
  for (const raw of preferred) {
    const tag = raw.trim().toLowerCase();
    if (!tag) continue;
    if (tag.startsWith("zh")) {
      return ["hant", "-tw", "-hk", "-mo"].some((part) => tag.includes(part)) ? "zh-TW" : "zh-CN";
    }
    if (tag.startsWith("ja")) return "ja";
    if (tag.startsWith("en")) return "en";
  }
  return defaultUiLocale;
}

let current: UiLocale = defaultUiLocale;
const subscribers = new Set<() => void>();

export function getUiLocale(): UiLocale {
  return current;
}

/** Makes locale current; subscribers hear of a change at once, in subscription order. */
export function setUiLocale(locale: UiLocale): void {
  if (locale === current) return;
  current = locale;
  for (const notify of [...subscribers]) notify();
}

/** A store subscription for the component library's external-store hook. */
export function subscribeUiLocale(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}
