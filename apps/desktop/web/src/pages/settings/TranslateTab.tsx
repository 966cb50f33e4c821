// The Translate tab: one section per hotkey action with its recorder row.
// The engine line, styles, comparison set, language rules and the editors
// join these sections in the same order as they are built.
import type { TextKey, Translator } from "../../app";
import type { Settings } from "../../shared/settings-record";
import { PrefRow, PrefSection } from "./controls";
import { HotkeyRow } from "./HotkeyRecorder";
import type { HotkeyField } from "./hotkeys";

export interface TranslateTabProps {
  settings: Settings;
  commit: (patch: Partial<Settings>) => Promise<void>;
  t: Translator;
  hotkeyFailures: readonly string[];
}

interface HotkeySection {
  title: TextKey;
  rows: { field: HotkeyField; hint: TextKey; title?: TextKey }[];
}

const sections: readonly HotkeySection[] = [
  { title: "prefs.translate.selection", rows: [{ field: "selectionHotkey", hint: "prefs.translate.selectionHint" }] },
  { title: "prefs.translate.silent", rows: [{ field: "silentReplaceHotkey", hint: "prefs.translate.silentHint" }] },
  { title: "prefs.translate.compose", rows: [{ field: "composeHotkey", hint: "prefs.translate.composeHint" }] },
  { title: "prefs.translate.compare", rows: [{ field: "compareHotkey", hint: "prefs.translate.compareHint" }] },
  {
    title: "prefs.translate.ocr",
    rows: [
      { field: "ocrHotkey", hint: "prefs.translate.ocrHint" },
      { field: "ocrSilentHotkey", hint: "prefs.translate.ocrSilentHint", title: "prefs.translate.ocrSilent" },
    ],
  },
  { title: "prefs.translate.speak", rows: [{ field: "speakHotkey", hint: "prefs.translate.speakHint" }] },
];

export function TranslateTab({ settings, commit, t, hotkeyFailures }: TranslateTabProps) {
  return (
    <div className="flex flex-col gap-6">
      <p className="px-1 text-xs leading-relaxed text-text-tertiary">{t("prefs.translate.intro")}</p>
      {sections.map((section) => (
        <PrefSection key={section.title} title={t(section.title)}>
          {section.rows.map((row) => (
            <HotkeyRow
              key={row.field}
              field={row.field}
              settings={settings}
              commit={commit}
              t={t}
              description={t(row.hint)}
              title={row.title ? t(row.title) : undefined}
              failed={hotkeyFailures.includes(row.field)}
            />
          ))}
          {section.title === "prefs.translate.ocr" ? (
            <PrefRow title={t("prefs.translate.ocrEngine")} description={t("prefs.translate.ocrEngineHint")} />
          ) : null}
        </PrefSection>
      ))}
    </div>
  );
}
