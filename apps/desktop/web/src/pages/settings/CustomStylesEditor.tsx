// The user's own translation styles: a list with edit and delete, and one
// style open at a time in a form. The list is saved whole through the
// settings (the tab then reloads the style catalogue).
import { useRef, useState } from "react";
import { errorText, type Translator } from "../../app";
import type { CustomStyle, FewShotExample } from "../../shared/settings-record";
import { customStyleSummary, newCustomStyle, parseTemperature, removeById, upsertById } from "./editing";

export interface CustomStylesEditorProps {
  styles: readonly CustomStyle[];
  selectedId: string;
  onSave: (list: CustomStyle[]) => Promise<void>;
  t: Translator;
}

export const smallButton = "kivo-pressable rounded-control border border-border px-2 py-0.5 text-xs";
export const formBox = "flex flex-col gap-2 rounded-card border border-border bg-background p-3";
export const formInput = "w-full rounded-control border border-border bg-background px-2 py-1";
export const primaryButton = "kivo-pressable rounded-control bg-primary px-3 py-1 text-xs text-primary-foreground";

export function CustomStylesEditor({ styles, selectedId, onSave, t }: CustomStylesEditorProps) {
  const [editing, setEditing] = useState<CustomStyle | null>(null);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    if (!editing) return;
    try {
      await onSave(upsertById(styles, editing));
    } catch (e) {
      setError(errorText(e));
      return;
    }
    setEditing(null);
    setError(null);
  };

  const remove = async (id: string) => {
    if (!window.confirm(t("prefs.presets.confirmDelete"))) return;
    try {
      await onSave(removeById(styles, id));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        <p className="text-xs text-text-secondary">{t("prefs.presets.intro")}</p>
        <button
          type="button"
          id="pref-style-new"
          className={`${smallButton} text-text-primary`}
          onClick={() => {
            setError(null);
            setEditing(newCustomStyle());
          }}
        >
          {t("prefs.presets.new")}
        </button>
      </div>
      {error !== null ? <p className="text-xs text-error">{error}</p> : null}
      {styles.length === 0 && !editing ? <p className="text-xs text-text-tertiary">{t("prefs.presets.empty")}</p> : null}
      {styles.length > 0 ? (
        <ul className="flex flex-col gap-1">
          {styles.map((style) => (
            <li key={style.id} className="flex items-center gap-2" data-style-id={style.id}>
              <div className="min-w-0 flex-1">
                <p className="flex gap-1 text-xs">
                  <span>{style.label !== "" ? style.label : t("prefs.presets.untitled")}</span>
                  {style.id === selectedId ? <span className="text-text-tertiary">{t("prefs.presets.inUse")}</span> : null}
                </p>
                <p className="text-[11px] text-text-muted">{customStyleSummary(style, t)}</p>
              </div>
              <button
                type="button"
                className={smallButton}
                onClick={() => {
                  setError(null);
                  setEditing(style);
                }}
              >
                {t("prefs.presets.edit")}
              </button>
              <button type="button" className={smallButton} onClick={() => void remove(style.id)}>
                {t("prefs.presets.delete")}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {editing ? (
        <CustomStyleForm
          key={editing.id}
          style={editing}
          onChange={setEditing}
          onCancel={() => setEditing(null)}
          onSave={() => void save()}
          t={t}
        />
      ) : null}
    </div>
  );
}

// Row identities of the examples, unique on the page.
let exampleCounter = 0;
const nextExampleKey = () => ++exampleCounter;

export interface CustomStyleFormProps {
  style: CustomStyle;
  onChange: (style: CustomStyle) => void;
  onCancel: () => void;
  onSave: () => void;
  t: Translator;
}

export function CustomStyleForm({ style, onChange, onCancel, onSave, t }: CustomStyleFormProps) {
  const keys = useRef<number[] | null>(null);
  // Filled when the form opens; a style opened again in place gets fresh rows.
  if (keys.current === null || keys.current.length !== style.fewShot.length) keys.current = style.fewShot.map(nextExampleKey);
  const setExample = (index: number, change: Partial<FewShotExample>) =>
    onChange({ ...style, fewShot: style.fewShot.map((ex, i) => (i === index ? { ...ex, ...change } : ex)) });

  return (
    <div className={formBox}>
      <label className="flex flex-col gap-1 text-xs text-text-secondary">
        {t("prefs.presets.name")}
        <input
          id="pref-style-name"
          className={`${formInput} text-sm text-text-primary`}
          placeholder={t("prefs.presets.namePlaceholder")}
          spellCheck={false}
          value={style.label}
          onChange={(e) => onChange({ ...style, label: e.target.value })}
        />
      </label>
      <label className="flex flex-col gap-1 text-xs text-text-secondary">
        {t("prefs.presets.instruction")}
        <textarea
          id="pref-style-instruction"
          className={`${formInput} h-20 text-sm text-text-primary`}
          placeholder={t("prefs.presets.instructionPlaceholder")}
          spellCheck={false}
          value={style.instruction}
          onChange={(e) => onChange({ ...style, instruction: e.target.value })}
        />
      </label>
      <p className="text-[11px] text-text-muted">
        {t("prefs.presets.variables")}{" "}
        {["{source_lang}", "{target_lang}", "{glossary}", "{app_name}"].map((name, i) => (
          <span key={name}>
            {i > 0 ? " " : null}
            <code>{name}</code>
          </span>
        ))}
      </p>
      <div className="flex items-center gap-4 text-xs text-text-secondary">
        <label className="flex items-center gap-2 whitespace-nowrap">
          {t("prefs.presets.temperature")}
          <input
            id="pref-style-temperature"
            type="number"
            min={0}
            max={2}
            step={0.1}
            className="w-20 shrink-0 rounded-control border border-border bg-background px-2 py-1"
            value={style.temperature}
            onChange={(e) => {
              // A half-typed number ("1.") is left alone until it reads as one.
              if (e.target.validity?.badInput) return;
              onChange({ ...style, temperature: parseTemperature(e.target.value) });
            }}
          />
        </label>
        <label className="flex items-center gap-1 whitespace-nowrap">
          <input type="checkbox" checked={style.explain} onChange={(e) => onChange({ ...style, explain: e.target.checked })} />
          {t("prefs.presets.explain")}
        </label>
      </div>
      <p className="text-xs text-text-secondary">{t("prefs.presets.examples")}</p>
      {style.fewShot.map((example, index) => (
        <div key={keys.current![index]} className="flex items-center gap-2">
          <input
            className={`${formInput} min-w-0 flex-1 text-xs`}
            placeholder={t("prefs.presets.exampleSource")}
            spellCheck={false}
            value={example.source}
            onChange={(e) => setExample(index, { source: e.target.value })}
          />
          <input
            className={`${formInput} min-w-0 flex-1 text-xs`}
            placeholder={t("prefs.presets.exampleTarget")}
            spellCheck={false}
            value={example.target}
            onChange={(e) => setExample(index, { target: e.target.value })}
          />
          <button
            type="button"
            className={smallButton}
            onClick={() => {
              keys.current!.splice(index, 1);
              onChange({ ...style, fewShot: style.fewShot.filter((_, i) => i !== index) });
            }}
          >
            {t("prefs.presets.removeExample")}
          </button>
        </div>
      ))}
      <div>
        <button
          type="button"
          className={smallButton}
          onClick={() => {
            keys.current!.push(nextExampleKey());
            onChange({ ...style, fewShot: [...style.fewShot, { source: "", target: "" }] });
          }}
        >
          {t("prefs.presets.addExample")}
        </button>
      </div>
      <div className="flex gap-2">
        <button type="button" id="pref-style-save" className={primaryButton} onClick={onSave}>
          {t("prefs.presets.save")}
        </button>
        <button type="button" className={`${smallButton} text-text-secondary`} onClick={onCancel}>
          {t("prefs.presets.cancel")}
        </button>
      </div>
    </div>
  );
}
