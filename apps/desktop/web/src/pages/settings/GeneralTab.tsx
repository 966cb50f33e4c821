// The General tab: appearance, languages, interface language and scale, the
// login item, the way back into the welcome guide, the tray icon, and the
// export and import of the configuration with the summary of an import.
import { useState } from "react";
import { errorText, ipcClient, themeChoices, uiLocaleChoices, type TextKey, type Translator } from "../../app";
import { LanguageSelect } from "../../shared/LanguageSelect";
import { targetLanguages } from "../../shared/languages";
import type { Settings } from "../../shared/settings-record";
import { PrefButton, PrefLinkButton, PrefRow, PrefSection, PrefSelect, PrefSwitch } from "./controls";
import type { TriState } from "./frame";

/** The reply of import_config. */
export interface ImportSummary {
  providerId: string;
  targetLang: string;
  customStyleCount: number;
  glossaryCount: number;
  bundleVersion: number;
  endpointChanges: [string, string][];
  blacklistAdded: string[];
  blacklistRemoved: string[];
}

/** What an import changed, in up to four sentences. */
export function importSummaryText(summary: ImportSummary, t: Translator): string {
  const sentences = [
    t("prefs.general.imported", {
      version: summary.bundleVersion,
      styles: summary.customStyleCount,
      glossaries: summary.glossaryCount,
    }),
  ];
  if (summary.endpointChanges.length > 0) {
    const list = summary.endpointChanges
      .map(([id, url]) => `${id} → ${url === "" ? t("prefs.general.importedEndpointDefault") : url}`)
      .join(", ");
    sentences.push(t("prefs.general.importedEndpoints", { list }));
  }
  if (summary.blacklistAdded.length > 0) {
    sentences.push(t("prefs.general.importedBlacklistAdded", { list: summary.blacklistAdded.join(", ") }));
  }
  if (summary.blacklistRemoved.length > 0) {
    sentences.push(t("prefs.general.importedBlacklistRemoved", { list: summary.blacklistRemoved.join(", ") }));
  }
  return sentences.join(" ");
}

const themeLabelKeys: Readonly<Record<string, TextKey>> = {
  system: "prefs.theme.system",
  light: "prefs.theme.light",
  dark: "prefs.theme.dark",
  highContrast: "prefs.theme.highContrast",
};

export const uiScaleChoices: readonly number[] = [0.85, 1, 1.25, 1.5];

const trayStyles: readonly (readonly [string, TextKey])[] = [
  ["template", "prefs.general.trayTemplate"],
  ["brand", "prefs.general.trayBrand"],
  ["black", "prefs.general.trayBlack"],
];

export interface GeneralTabProps {
  settings: Settings;
  commit: (patch: Partial<Settings>) => Promise<void>;
  t: Translator;
  autostart: TriState;
  onAutostart: (enabled: boolean) => Promise<void>;
  onImported: () => Promise<void>;
}

export function GeneralTab({ settings, commit, t, autostart, onAutostart, onImported }: GeneralTabProps) {
  const [importPath, setImportPath] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [autostartError, setAutostartError] = useState<string | null>(null);
  // Failures show in the banner (and where the tab says); nothing else to do here.
  const save = (patch: Partial<Settings>) => void commit(patch).catch(() => {});

  const exportConfig = () => {
    ipcClient.exportConfig().then(
      (path: string) => {
        setImportPath(path);
        setMessage(t("prefs.general.exported", { path }));
      },
      (error: unknown) => setMessage(errorText(error)),
    );
  };

  const importConfig = async () => {
    try {
      const summary = (await ipcClient.importConfig(importPath.trim())) as ImportSummary;
      await onImported();
      setMessage(importSummaryText(summary, t));
    } catch (error) {
      setMessage(errorText(error));
    }
  };

  // A stored scale that is none of the choices shows the first and saves nothing.
  const scale = uiScaleChoices.includes(settings.uiScale) ? settings.uiScale : uiScaleChoices[0];

  return (
    <div className="flex flex-col gap-6">
      <PrefSection>
        <PrefRow
          title={t("prefs.general.theme")}
          description={t("prefs.general.themeHint")}
          controlId="pref-theme"
          control={
            <PrefSelect
              id="pref-theme"
              label={t("prefs.general.theme")}
              value={settings.theme}
              options={themeChoices.map((c) => [c.value, t(themeLabelKeys[c.value])] as const)}
              onChange={(theme) => save({ theme })}
            />
          }
        />
      </PrefSection>

      <PrefSection>
        <PrefRow
          title={t("prefs.general.targetLang")}
          description={t("prefs.general.targetLangHint")}
          controlId="pref-target-lang"
          control={
            <LanguageSelect
              id="pref-target-lang"
              className="pref-select"
              value={settings.targetLang}
              onChange={(targetLang) => save({ targetLang })}
            />
          }
        />
        <PrefRow
          title={t("prefs.general.nativeLang")}
          description={t("prefs.general.nativeLangHint")}
          controlId="pref-native-lang"
          control={
            <PrefSelect
              id="pref-native-lang"
              label={t("prefs.general.nativeLang")}
              value={settings.nativeLang}
              options={[
                ["", t("prefs.general.nativeLangUnset")] as const,
                ...targetLanguages.map((l) => [l.code, l.label] as const),
              ]}
              onChange={(nativeLang) => save({ nativeLang })}
            />
          }
        />
        <PrefRow
          title={t("prefs.general.uiLang")}
          description={t("prefs.general.uiLangHint")}
          controlId="pref-locale"
          control={
            <PrefSelect
              id="pref-locale"
              label={t("prefs.general.uiLang")}
              value={settings.locale}
              options={uiLocaleChoices.map((c) => [c.value, c.value === "system" ? t("prefs.followSystem") : c.label] as const)}
              onChange={(locale) => save({ locale })}
            />
          }
        />
        <PrefRow
          title={t("prefs.general.scale")}
          description={t("prefs.general.scaleHint")}
          controlId="pref-scale"
          control={
            <PrefSelect
              id="pref-scale"
              label={t("prefs.general.scale")}
              value={scale}
              options={uiScaleChoices.map((n) => [n, `${Math.round(n * 100)}%`] as const)}
              onChange={(uiScale) => save({ uiScale })}
            />
          }
        />
      </PrefSection>

      <PrefSection>
        <PrefRow
          title={t("prefs.general.autostart")}
          description={t("prefs.general.autostartHint")}
          error={autostartError}
          control={
            <PrefSwitch
              label={t("prefs.general.autostart")}
              checked={autostart ?? settings.launchAtLogin}
              onChange={(enabled) => {
                setAutostartError(null);
                onAutostart(enabled).catch((error: unknown) => setAutostartError(errorText(error)));
              }}
            />
          }
        />
        <PrefRow
          title={t("prefs.general.onboarding")}
          description={t("prefs.general.onboardingHint")}
          control={
            <PrefLinkButton label={t("prefs.general.onboarding")} onClick={() => void ipcClient.openOnboarding().catch(() => {})} />
          }
        />
        <PrefRow
          title={t("prefs.general.trayIcon")}
          description={t("prefs.general.trayIconHint")}
          controlId="pref-tray"
          control={
            <PrefSelect
              id="pref-tray"
              label={t("prefs.general.trayIcon")}
              value={settings.trayIconStyle}
              options={trayStyles.map(([value, key]) => [value, t(key)] as const)}
              onChange={(trayIconStyle) => save({ trayIconStyle })}
            />
          }
        />
      </PrefSection>

      <PrefSection title={t("prefs.general.configTitle")}>
        <PrefRow
          title={t("prefs.general.export")}
          description={t("prefs.general.exportHint")}
          control={
            <PrefButton id="pref-export" onClick={exportConfig}>
              {t("prefs.general.exportAction")}
            </PrefButton>
          }
        />
        <PrefRow
          title={t("prefs.general.import")}
          description={message ?? t("prefs.general.importHint")}
          control={
            <>
              <input
                id="pref-import-path"
                className="pref-input w-48"
                placeholder={t("prefs.general.importPath")}
                aria-label={t("prefs.general.importPath")}
                spellCheck={false}
                value={importPath}
                onChange={(e) => setImportPath(e.target.value)}
              />
              <PrefButton id="pref-import" disabled={importPath.trim() === ""} onClick={() => void importConfig()}>
                {t("prefs.general.importAction")}
              </PrefButton>
            </>
          }
        />
      </PrefSection>
    </div>
  );
}
