// An editable list of provider and model pairs: numbered with move buttons
// when the order matters (fallbacks), plain otherwise (comparison set). Every
// change hands the whole new list to onChange.
import { useState } from "react";
import type { Translator } from "../../app";
import type { ModelRef, ProviderInfo } from "../../shared/settings-record";
import { addModelRef, emptyModelRef, isCompleteModelRef, modelRefText, removeAt, shiftItem } from "./model-refs";

export interface ModelRefListEditorProps {
  /** Prefix of the add row's element ids. */
  id: string;
  value: readonly ModelRef[];
  onChange: (list: ModelRef[]) => void;
  providers: readonly ProviderInfo[];
  ordered?: boolean;
  emptyHint: string;
  addLabel?: string;
  t: Translator;
}

const smallButton = "kivo-pressable rounded-control border border-border px-1.5 py-0.5 text-[11px] text-text-secondary";

export function ModelRefListEditor({ id, value, onChange, providers, ordered = false, emptyHint, addLabel, t }: ModelRefListEditorProps) {
  const [newPair, setNewPair] = useState<ModelRef>(emptyModelRef);
  const change = (list: readonly ModelRef[]) => onChange([...list]);
  return (
    <div id={id} className="flex flex-col gap-1">
      {value.length === 0 ? <p className="text-[11px] text-text-tertiary">{emptyHint}</p> : null}
      <ul className="flex flex-col gap-1">
        {value.map((ref, index) => (
          <li key={`${ref.providerId}:${ref.model}`} className="flex items-center gap-2">
            {ordered ? <span className="text-[11px] text-text-muted">{index + 1}.</span> : null}
            <span className="text-xs text-text-primary">{modelRefText(ref, t)}</span>
            {ordered ? (
              <>
                <button type="button" id={`${id}-up-${index + 1}`} aria-label={`↑ ${index + 1}`} className={`${smallButton} ml-auto`} onClick={() => change(shiftItem(value, index, -1))}>
                  ↑
                </button>
                <button type="button" id={`${id}-down-${index + 1}`} aria-label={`↓ ${index + 1}`} className={smallButton} onClick={() => change(shiftItem(value, index, +1))}>
                  ↓
                </button>
              </>
            ) : null}
            <button type="button" className={`${smallButton} ${ordered ? "" : "ml-auto"}`} onClick={() => change(removeAt(value, index))}>
              {t("prefs.modelList.remove")}
            </button>
          </li>
        ))}
      </ul>
      <div className="flex items-center gap-2">
        <select
          id={`${id}-provider`}
          aria-label={t("prefs.modelList.pickProvider")}
          className="pref-select w-40 shrink-0"
          value={newPair.providerId}
          onChange={(e) => setNewPair({ ...newPair, providerId: e.target.value })}
        >
          <option value="">{t("prefs.modelList.pickProvider")}</option>
          {providers.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
        </select>
        <input
          id={`${id}-model`}
          aria-label={t("prefs.modelList.model")}
          className="pref-input min-w-0 flex-1"
          placeholder={t("prefs.modelList.model")}
          spellCheck={false}
          value={newPair.model}
          onChange={(e) => setNewPair({ ...newPair, model: e.target.value })}
        />
        <button
          type="button"
          id={`${id}-add`}
          className="kivo-pressable rounded-control border border-border px-1.5 py-0.5 text-[11px] text-text-primary disabled:opacity-50"
          disabled={!isCompleteModelRef(newPair)}
          onClick={() => {
            change(addModelRef(value, newPair));
            setNewPair(emptyModelRef);
          }}
        >
          {addLabel ?? t("prefs.modelList.add")}
        </button>
      </div>
    </div>
  );
}
