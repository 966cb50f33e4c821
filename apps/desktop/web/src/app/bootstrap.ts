// The page bootstrap: theme, interface language and scale from the settings,
// then kept in step with the settings events and the system colour scheme.

import { listenSettingsChange } from "./events";
import { ipcClient } from "./ipc";
import { resolveUiLocale, setUiLocale } from "./locale";
import { currentWebviewLabel, inShell, invoke } from "./shell";

export type ThemeSetting = "system" | "light" | "dark" | "highContrast";
export type AppliedTheme = "light" | "dark" | "high-contrast";

const darkQuery = "(prefers-color-scheme: dark)";

export function resolveTheme(theme: unknown, systemDark: boolean): AppliedTheme {
  if (theme === "light") return "light";
  if (theme === "dark") return "dark";
  if (theme === "highContrast") return "high-contrast";
  return systemDark ? "dark" : "light";
}

function darkMedia(): MediaQueryList | undefined {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia(darkQuery)
    : undefined;
}

export function systemPrefersDark(): boolean {
  return darkMedia()?.matches ?? false;
}

export function applyTheme(value: AppliedTheme): void {
  document.documentElement.setAttribute("data-theme", value);
}

/** The zoom the pages allow; outside it every window would be unusable. */
export const uiScaleRange = { min: 0.85, max: 1.5 } as const;

/** A scale as applied: within the range, 1 for anything that is no finite number. */
export function clampUiScale(scale: unknown): number {
  if (typeof scale !== "number" || !Number.isFinite(scale)) return 1;
  return Math.min(uiScaleRange.max, Math.max(uiScaleRange.min, scale));
}

/** Sets the page's zoom inside the shell; a failure leaves the zoom as it is. */
export function applyUiScale(scale: unknown): void {
  if (!inShell()) return;
  invoke("plugin:webview|set_webview_zoom", { label: currentWebviewLabel(), value: clampUiScale(scale) }).catch(
    () => {},
  );
}

export function preferredLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages && navigator.languages.length > 0) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}

function applyLocale(locale: unknown): void {
  setUiLocale(resolveUiLocale(typeof locale === "string" ? locale : "", preferredLanguages()));
}

/** Run once by every page entry; nobody waits for it. */
export async function bootstrapPage(): Promise<void> {
  let theme: unknown = "system";
  let locale: unknown = "system";
  let scale: unknown = 1;
  try {
    const settings = await ipcClient.getSettings();
    if (settings && typeof settings === "object") {
      if (settings.theme !== undefined) theme = settings.theme;
      if (settings.locale !== undefined) locale = settings.locale;
      if (settings.uiScale !== undefined) scale = settings.uiScale;
    }
  } catch {
    // The defaults stand: follow the system's scheme and languages at 100 %.
  }
  applyUiScale(scale);
  applyLocale(locale);
  applyTheme(resolveTheme(theme, systemPrefersDark()));

  // For the page's lifetime, also while the theme is fixed.
  darkMedia()?.addEventListener("change", () => applyTheme(resolveTheme(theme, systemPrefersDark())));

  const ignore = () => {};
  listenSettingsChange("theme", (value) => {
    theme = value;
    applyTheme(resolveTheme(theme, systemPrefersDark()));
  }).catch(ignore);
  listenSettingsChange("locale", (value) => {
    locale = value;
    applyLocale(locale);
  }).catch(ignore);
  listenSettingsChange("scale", (value) => applyUiScale(value)).catch(ignore);
}
