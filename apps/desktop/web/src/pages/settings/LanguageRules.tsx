// The language rules of the Translate tab: the target rule with the
// applications it remembered, the second target language and the
// applications whose selection is never read.
import { useState } from "react";
import type { Translator } from "../../app";
import { LanguageSelect } from "../../shared/LanguageSelect";
import { languageLabel } from "../../shared/languages";
import type { Settings } from "../../shared/settings-record";
import { PrefButton, PrefRow, PrefSection, PrefSelect, PrefTextInput } from "./controls";

export interface LanguageRulesProps {
  settings: Settings;
  commit: (patch: Partial<Settings>) => Promise<void>;
  t: Translator;
}

/** The blocklist field's text as names: each line trimmed, blank lines dropped. */
export function blocklistLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function LanguageRules({ settings, commit, t }: LanguageRulesProps) {
  const [blacklistError, setBlacklistError] = useState<string | null>(null);
  const quiet = (patch: Partial<Settings>) => void commit(patch).catch(() => {});
  const remembered = Object.entries(settings.appTargetLangs ?? {});
  return (
    <PrefSection title={t("prefs.translate.rules")}>
      <PrefRow
        title={t("prefs.translate.targetMode")}
        description={t("prefs.translate.targetModeHint")}
        controlId="pref-target-mode"
        control={
          <PrefSelect
            id="pref-target-mode"
            label={t("prefs.translate.targetMode")}
            value={settings.targetLangMode}
            options={[
              ["fixed", t("prefs.translate.targetFixed")],
              ["perApp", t("prefs.translate.targetPerApp")],
            ]}
            onChange={(targetLangMode) => quiet({ targetLangMode })}
          />
        }
      >
        {settings.targetLangMode !== "perApp" ? null : remembered.length === 0 ? (
          <p className="text-xs text-text-tertiary">{t("prefs.translate.rememberedEmpty")}</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {remembered.map(([app, code]) => (
              <li key={app} className="flex items-center justify-between gap-2 text-xs">
                <span className="truncate">{`${app} → ${languageLabel(code)}`}</span>
                <PrefButton
                  onClick={() => {
                    const rest = { ...settings.appTargetLangs };
                    delete rest[app];
                    quiet({ appTargetLangs: rest });
                  }}
                >
                  {t("prefs.translate.forget")}
                </PrefButton>
              </li>
            ))}
          </ul>
        )}
      </PrefRow>
      <PrefRow
        title={t("prefs.translate.secondaryLang")}
        description={t("prefs.translate.secondaryLangHint")}
        controlId="pref-secondary-lang"
        control={
          <LanguageSelect
            id="pref-secondary-lang"
            className="pref-select"
            value={settings.secondaryTargetLang}
            onChange={(secondaryTargetLang) => quiet({ secondaryTargetLang })}
          />
        }
      />
      <PrefRow title={t("prefs.translate.blacklist")} description={t("prefs.translate.blacklistHint")} error={blacklistError}>
        <PrefTextInput
          id="pref-blacklist"
          multiline
          label={t("prefs.translate.blacklist")}
          value={settings.selectionBlacklist.join("\n")}
          onError={setBlacklistError}
          onCommit={(text) => commit({ selectionBlacklist: blocklistLines(text) })}
        />
      </PrefRow>
    </PrefSection>
  );
}
