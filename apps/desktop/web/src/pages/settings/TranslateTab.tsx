// The Translate tab: one section per hotkey action with its recorder row, the
// engine line, the style, the comparison set, the language rules and, last,
// the custom style and glossary editors.
import type { TextKey, Translator } from "../../app";
import type { ProviderInfo, Settings, StyleCatalogEntry } from "../../shared/settings-record";
import { PrefButton, PrefLinkButton, PrefRow, PrefSection, PrefSelect } from "./controls";
import { CustomStylesEditor } from "./CustomStylesEditor";
import type { SettingsTab } from "./frame";
import { GlossariesEditor } from "./GlossariesEditor";
import { HotkeyRow } from "./HotkeyRecorder";
import type { HotkeyField } from "./hotkeys";
import { LanguageRules } from "./LanguageRules";
import { ModelRefListEditor } from "./ModelRefListEditor";

/** A row of `compare_picks`. */
export interface ComparePick {
  providerId: string;
  model: string;
  count: number;
}

export interface TranslateTabProps {
  settings: Settings;
  commit: (patch: Partial<Settings>) => Promise<void>;
  t: Translator;
  providers: readonly ProviderInfo[];
  styles: readonly StyleCatalogEntry[];
  picks: readonly ComparePick[];
  hotkeyFailures: readonly string[];
  onStylesChanged: () => Promise<void>;
  onNavigate: (tab: SettingsTab) => void;
}

/** The engine row's line: label · model (or the default model), or "no engine". */
export function engineLine(settings: Pick<Settings, "providerId" | "model">, providers: readonly ProviderInfo[], t: Translator): string {
  const provider = providers.find((p) => p.id === settings.providerId);
  if (!provider) return t("prefs.translate.engineUnset");
  return `${provider.label} · ${settings.model !== "" ? settings.model : provider.defaultModel}`;
}

/** Ticking appends the id; clearing removes every occurrence of it. */
export function toggleProvider(list: readonly string[], id: string, ticked: boolean): string[] {
  return ticked ? [...list, id] : list.filter((p) => p !== id);
}

export function TranslateTab(props: TranslateTabProps) {
  const { settings, commit, t, providers, styles, picks, hotkeyFailures, onStylesChanged, onNavigate } = props;
  const quiet = (patch: Partial<Settings>) => void commit(patch).catch(() => {});
  const hotkeyRow = (field: HotkeyField, hint: TextKey, title?: TextKey) => (
    <HotkeyRow
      key={field}
      field={field}
      settings={settings}
      commit={commit}
      t={t}
      description={t(hint)}
      title={title ? t(title) : undefined}
      failed={hotkeyFailures.includes(field)}
    />
  );
  const keyed = providers.filter((p) => p.requiresKey);

  return (
    <div className="flex flex-col gap-6">
      <p className="px-1 text-xs leading-relaxed text-text-tertiary">{t("prefs.translate.intro")}</p>
      <PrefSection title={t("prefs.translate.selection")}>
        {hotkeyRow("selectionHotkey", "prefs.translate.selectionHint")}
        <PrefRow
          title={t("prefs.translate.engine")}
          description={engineLine(settings, providers, t)}
          control={<PrefLinkButton label={t("prefs.translate.engineManage")} onClick={() => onNavigate("engine")} />}
        />
        <PrefRow
          title={t("prefs.translate.style")}
          description={t("prefs.translate.styleHint")}
          controlId="pref-style"
          control={
            <PrefSelect
              id="pref-style"
              label={t("prefs.translate.style")}
              value={settings.styleId}
              options={styles.map((s) => [s.id, s.custom ? t("prefs.translate.customStyleLabel", { name: s.label }) : s.label] as const)}
              onChange={(styleId) => quiet({ styleId })}
            />
          }
        />
      </PrefSection>
      <PrefSection title={t("prefs.translate.silent")}>{hotkeyRow("silentReplaceHotkey", "prefs.translate.silentHint")}</PrefSection>
      <PrefSection title={t("prefs.translate.compose")}>{hotkeyRow("composeHotkey", "prefs.translate.composeHint")}</PrefSection>
      <PrefSection title={t("prefs.translate.compare")}>
        {hotkeyRow("compareHotkey", "prefs.translate.compareHint")}
        <PrefRow title={t("prefs.translate.compareModels")} description={t("prefs.translate.compareModelsHint")}>
          <ModelRefListEditor
            id="pref-compare-models"
            value={settings.sceneModels.compare}
            providers={keyed}
            emptyHint={t("prefs.translate.compareEmpty")}
            addLabel={t("prefs.translate.compareAdd")}
            t={t}
            onChange={(compare) => quiet({ sceneModels: { ...settings.sceneModels, compare } })}
          />
        </PrefRow>
        <PrefRow title={t("prefs.translate.compareProviders")} description={t("prefs.translate.compareProvidersHint")}>
          <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-text-secondary">
            {keyed.map((p) => (
              <label key={p.id} className="flex items-center gap-1">
                <input
                  type="checkbox"
                  id={`pref-compare-${p.id}`}
                  checked={settings.compareProviders.includes(p.id)}
                  onChange={(e) => quiet({ compareProviders: toggleProvider(settings.compareProviders, p.id, e.target.checked) })}
                />
                {p.label}
              </label>
            ))}
          </div>
        </PrefRow>
        {picks.length > 0 ? (
          <PrefRow title={t("prefs.translate.picks")} description={t("prefs.translate.picksHint")}>
            <ul className="flex flex-col gap-1">
              {picks.slice(0, 3).map((pick) => (
                <li key={`${pick.providerId}:${pick.model}`} className="flex items-center justify-between gap-2 text-xs">
                  <span className="truncate">
                    {t("prefs.translate.pickLine", { count: pick.count, provider: pick.providerId, model: pick.model })}
                  </span>
                  <PrefButton onClick={() => quiet({ providerId: pick.providerId, model: pick.model })}>
                    {t("prefs.translate.pickUse")}
                  </PrefButton>
                </li>
              ))}
            </ul>
          </PrefRow>
        ) : null}
      </PrefSection>
      <PrefSection title={t("prefs.translate.ocr")}>
        {hotkeyRow("ocrHotkey", "prefs.translate.ocrHint")}
        {hotkeyRow("ocrSilentHotkey", "prefs.translate.ocrSilentHint", "prefs.translate.ocrSilent")}
        <PrefRow title={t("prefs.translate.ocrEngine")} description={t("prefs.translate.ocrEngineHint")} />
      </PrefSection>
      <PrefSection title={t("prefs.translate.speak")}>{hotkeyRow("speakHotkey", "prefs.translate.speakHint")}</PrefSection>
      <LanguageRules settings={settings} commit={commit} t={t} />
      <PrefSection>
        <PrefRow title={t("prefs.translate.customStyles")} description={t("prefs.translate.customStylesHint")}>
          <CustomStylesEditor
            styles={settings.customStyles}
            selectedId={settings.styleId}
            t={t}
            onSave={async (customStyles) => {
              await commit({ customStyles });
              await onStylesChanged();
            }}
          />
        </PrefRow>
      </PrefSection>
      <PrefSection>
        <PrefRow title={t("prefs.translate.glossary")} description={t("prefs.translate.glossaryHint")}>
          <GlossariesEditor t={t} />
        </PrefRow>
      </PrefSection>
    </div>
  );
}
