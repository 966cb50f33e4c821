// The page texts: the four tables, the lookup with its fallbacks, placeholder
// filling, the translator hook and the two choice lists of the settings page.
import { useCallback, useSyncExternalStore } from "react";
import { getUiLocale, subscribeUiLocale, type UiLocale } from "../locale";
import { en } from "./en";
import { ja } from "./ja";
import { zhCN, type TextKey, type TextTable } from "./zh-CN";
import { zhTW } from "./zh-TW";

export type { TextKey, TextTable };
export type TextParams = Readonly<Record<string, string | number>>;
export type Translator = (key: TextKey, params?: TextParams) => string;

export const textTables: Readonly<Record<UiLocale, TextTable>> = {
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  en,
  ja,
};

const placeholder = /\{([A-Za-z0-9_]+)\}/g;

/** Fills every placeholder that params names, in one pass; the others stay as written. */
export function fillPlaceholders(text: string, params?: TextParams): string {
  if (!params) return text;
  return text.replace(placeholder, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

function own(table: TextTable, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key as TextKey] : undefined;
}

/** The text of key in locale's table, else in zh-CN's, else the key itself; then filled. */
export function lookupText(locale: UiLocale, key: string, params?: TextParams): string {
  const table = textTables[locale] ?? zhCN;
  return fillPlaceholders(own(table, key) ?? own(zhCN, key) ?? key, params);
}

/**
 * The texts in the page's current language. The translator stays the same
 * function until the language changes, so effects that list it run again
 * after a change and only then.
 */
export function useTranslator(): Translator {
  const locale = useSyncExternalStore(subscribeUiLocale, getUiLocale, getUiLocale);
  return useCallback<Translator>((key, params) => lookupText(locale, key, params), [locale]);
}

export interface Choice<T extends string> {
  value: T;
  label: string;
}

/** The interface-language select: each language named in its own script. */
export const uiLocaleChoices: readonly Choice<"system" | UiLocale>[] = [
  { value: "system", label: "跟随系统" },
  { value: "zh-CN", label: "简体中文" },
  { value: "zh-TW", label: "繁體中文" },
  { value: "en", label: "English" },
  { value: "ja", label: "日本語" },
];

export const themeChoices: readonly Choice<"system" | "light" | "dark" | "highContrast">[] = [
  { value: "system", label: "跟随系统" },
  { value: "light", label: "浅色" },
  { value: "dark", label: "深色" },
  { value: "highContrast", label: "高对比度" },
];
