// The glossaries: a list with edit, copy as CSV and delete, and one glossary
// open at a time in a form whose terms come in as pasted table text. It talks
// to the glossary commands itself; one status line reports every outcome.
import { useCallback, useEffect, useState } from "react";
import { errorText, ipcClient, type Translator } from "../../app";
import { formBox, formInput, primaryButton, smallButton } from "./CustomStylesEditor";
import { glossarySummary, glossaryTermsText, newGlossary, type Glossary } from "./editing";

export function GlossariesEditor({ t }: { t: Translator }) {
  const [glossaries, setGlossaries] = useState<Glossary[]>([]);
  const [editing, setEditing] = useState<Glossary | null>(null);
  const [entriesText, setEntriesText] = useState("");
  const [message, setMessage] = useState<string | null>(null);

  const load = useCallback(async () => {
    let list: Glossary[];
    try {
      list = await ipcClient.glossaryList();
    } catch (error) {
      setMessage(t("prefs.glossary.loadFailed", { reason: errorText(error) }));
      return;
    }
    setGlossaries(list);
    setEditing((open) => (open ? (list.find((g) => g.id === open.id) ?? null) : null));
  }, [t]);

  useEffect(() => {
    void load();
  }, [load]);

  const save = async (g: Glossary, text: string | null) => {
    try {
      await ipcClient.glossarySave(g as unknown as Record<string, unknown>);
      if (text !== null) {
        const count = await ipcClient.glossaryImport(g.id, text);
        setMessage(t("prefs.glossary.savedWithCount", { name: g.name, count: Number(count) }));
      } else {
        setMessage(t("prefs.glossary.saved", { name: g.name }));
      }
    } catch (error) {
      setMessage(errorText(error));
      return;
    }
    await load();
    setEditing(null);
  };

  const remove = async (g: Glossary) => {
    if (!window.confirm(t("prefs.glossary.confirmDelete", { name: g.name }))) return;
    try {
      setGlossaries(await ipcClient.glossaryRemove(g.id));
      setMessage(t("prefs.glossary.deleted", { name: g.name }));
    } catch (error) {
      setMessage(errorText(error));
    }
  };

  const copyCsv = async (g: Glossary) => {
    try {
      await ipcClient.copyText(await ipcClient.glossaryExport(g.id));
      setMessage(t("prefs.glossary.copied"));
    } catch (error) {
      setMessage(errorText(error));
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        <p className="text-xs text-text-secondary">{t("prefs.glossary.intro")}</p>
        <button
          type="button"
          id="pref-glossary-new"
          className={`${smallButton} shrink-0 text-text-primary`}
          onClick={() => {
            setMessage(null);
            setEditing(newGlossary());
            setEntriesText("");
          }}
        >
          {t("prefs.glossary.new")}
        </button>
      </div>
      {message !== null ? (
        <p id="pref-glossary-message" className="text-xs text-text-secondary">
          {message}
        </p>
      ) : null}
      {glossaries.length === 0 && !editing ? <p className="text-xs text-text-tertiary">{t("prefs.glossary.empty")}</p> : null}
      {glossaries.length > 0 ? (
        <ul className="flex flex-col gap-1">
          {glossaries.map((g) => (
            <li key={g.id} className="flex items-center gap-2" data-glossary-id={g.id}>
              <div className="min-w-0 flex-1">
                <p className="truncate text-xs text-text-primary">{g.name}</p>
                <p className="text-[11px] text-text-muted">{glossarySummary(g, t)}</p>
              </div>
              <button
                type="button"
                className={smallButton}
                onClick={() => {
                  setMessage(null);
                  setEditing(g);
                  setEntriesText(glossaryTermsText(g.entries));
                }}
              >
                {t("prefs.glossary.edit")}
              </button>
              <button type="button" className={smallButton} onClick={() => void copyCsv(g)}>
                {t("prefs.glossary.copyCsv")}
              </button>
              <button type="button" className={smallButton} onClick={() => void remove(g)}>
                {t("prefs.glossary.delete")}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {editing ? (
        <GlossaryForm
          glossary={editing}
          csv={entriesText}
          onChange={setEditing}
          onCsvChange={setEntriesText}
          onCancel={() => setEditing(null)}
          onSave={(text) => void save(editing, text)}
          t={t}
        />
      ) : null}
    </div>
  );
}

export interface GlossaryFormProps {
  glossary: Glossary;
  csv: string;
  onChange: (glossary: Glossary) => void;
  onCsvChange: (text: string) => void;
  onCancel: () => void;
  onSave: (text: string | null) => void;
  t: Translator;
}

export function GlossaryForm({ glossary, csv, onChange, onCsvChange, onCancel, onSave, t }: GlossaryFormProps) {
  return (
    <div className={formBox}>
      <label className="flex flex-col gap-1 text-xs text-text-secondary">
        {t("prefs.glossary.name")}
        <input
          id="pref-glossary-name"
          className={`${formInput} text-sm text-text-primary`}
          placeholder={t("prefs.glossary.namePlaceholder")}
          spellCheck={false}
          value={glossary.name}
          onChange={(e) => onChange({ ...glossary, name: e.target.value })}
        />
      </label>
      <div className="flex gap-2">
        <label className="flex flex-1 flex-col gap-1 text-xs text-text-secondary">
          {t("prefs.glossary.sourceLang")}
          <input
            id="pref-glossary-source"
            className={`${formInput} text-text-primary`}
            placeholder={t("prefs.glossary.sourcePlaceholder")}
            spellCheck={false}
            value={glossary.sourceLang}
            onChange={(e) => onChange({ ...glossary, sourceLang: e.target.value })}
          />
        </label>
        <label className="flex flex-1 flex-col gap-1 text-xs text-text-secondary">
          {t("prefs.glossary.targetLang")}
          <input
            id="pref-glossary-target"
            className={`${formInput} text-text-primary`}
            placeholder={t("prefs.glossary.targetPlaceholder")}
            spellCheck={false}
            value={glossary.targetLang}
            onChange={(e) => onChange({ ...glossary, targetLang: e.target.value })}
          />
        </label>
      </div>
      <label className="flex flex-col gap-1 text-xs text-text-secondary">
        {t("prefs.glossary.entries")}
        <textarea
          id="pref-glossary-terms"
          className={`${formInput} h-40 font-mono text-xs text-text-primary`}
          placeholder={t("prefs.glossary.entriesPlaceholder")}
          spellCheck={false}
          value={csv}
          onChange={(e) => onCsvChange(e.target.value)}
        />
      </label>
      <p className="text-[11px] text-text-muted">{t("prefs.glossary.entriesHint")}</p>
      <div className="flex gap-2">
        <button type="button" id="pref-glossary-save-import" className={primaryButton} onClick={() => onSave(csv)}>
          {t("prefs.glossary.saveImport")}
        </button>
        <button type="button" id="pref-glossary-save-meta" className={smallButton} onClick={() => onSave(null)}>
          {t("prefs.glossary.saveMeta")}
        </button>
        <button type="button" className={`${smallButton} text-text-secondary`} onClick={onCancel}>
          {t("prefs.glossary.cancel")}
        </button>
      </div>
    </div>
  );
}
