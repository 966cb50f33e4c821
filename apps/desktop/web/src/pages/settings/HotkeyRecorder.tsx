// The hotkey recorder button and the settings row around it. While a recorder
// records, the native side holds every global hotkey back, so a pressed
// combination reaches the page instead of starting an action; every end of a
// recording gives them back.
import { Fragment, useEffect, useRef, useState } from "react";
import { errorText, ipcClient, type Translator } from "../../app";
import {
  captureCombo,
  createDoubleTapDetector,
  createSuperKeys,
  hotkeyKeycaps,
  isModifierCode,
  parseDoubleTap,
} from "../../shared/hotkey-format";
import type { Settings } from "../../shared/settings-record";
import { PrefRow } from "./controls";
import { checkHotkey, hotkeyFields, type HotkeyField, type HotkeyIssue } from "./hotkeys";

/** The window event by which one recorder tells the others it starts. */
export const recorderStartEvent = "kivo:hotkey-recorder-start";

/** A recording ends by itself after this long. */
export const recordingTimeoutMs = 25_000;

export interface HotkeyRecorderProps {
  id: string;
  value: string;
  t: Translator;
  onCommit: (text: string) => unknown;
}

export function HotkeyRecorder({ id, value, t, onCommit }: HotkeyRecorderProps) {
  // Recording belongs to one id: a recorder given another hotkey is idle.
  const [recordingId, setRecordingId] = useState<string | null>(null);
  const recording = recordingId === id;
  const [warning, setWarning] = useState<string | null>(null);
  // The handlers read the latest props without restarting a recording.
  const latest = useRef({ value, onCommit, t });
  latest.current = { value, onCommit, t };

  useEffect(() => {
    if (!recording) return;
    ipcClient.setHotkeyRecording(true).catch(() => {});
    const taps = createDoubleTapDetector();
    const supers = createSuperKeys();
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      setRecordingId(null);
    };
    const finish = (text: string) => {
      end();
      if (text !== latest.current.value) {
        try {
          Promise.resolve(latest.current.onCommit(text)).catch(() => {});
        } catch {
          // The row shows what went wrong.
        }
      }
    };
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (ended) return;
      supers.update("keydown", e.code);
      if (e.code === "Escape") return end();
      if (isModifierCode(e.code)) taps.down(e.code, e.timeStamp);
      else taps.other();
      const capture = captureCombo(e, supers.held());
      if (capture.kind === "unsupported") setWarning(latest.current.t("prefs.hotkey.unsupported"));
      else if (capture.kind === "combo") finish(capture.value);
    };
    const onKeyUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (ended) return;
      supers.update("keyup", e.code);
      const tap = taps.up(e.code, e.timeStamp);
      if (tap) finish(tap);
    };
    const onPointerDown = () => taps.other();
    const onOtherStart = (e: Event) => {
      if ((e as CustomEvent).detail !== id) end();
    };
    const timer = window.setTimeout(end, recordingTimeoutMs);
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("blur", end);
    window.addEventListener(recorderStartEvent, onOtherStart);
    return () => {
      ended = true;
      window.clearTimeout(timer);
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("pointerdown", onPointerDown, true);
      window.removeEventListener("blur", end);
      window.removeEventListener(recorderStartEvent, onOtherStart);
      ipcClient.setHotkeyRecording(false).catch(() => {});
    };
  }, [recording, id]);

  const caps = hotkeyKeycaps(value, t("prefs.hotkey.right"));
  const doubleTap = parseDoubleTap(value) !== null;
  return (
    <div className="flex flex-col items-end gap-1">
      <button
        type="button"
        id={id}
        aria-pressed={recording}
        className={recording ? "pref-hotkey pref-hotkey-recording" : "pref-hotkey"}
        onClick={() => {
          setWarning(null);
          if (!recording) window.dispatchEvent(new CustomEvent(recorderStartEvent, { detail: id }));
          setRecordingId(recording ? null : id);
        }}
      >
        {recording ? (
          <span className="text-text-tertiary">{t("prefs.hotkey.recording")}</span>
        ) : caps.length > 0 ? (
          // A combination's keys joined by "+", a double tap's key twice side by side.
          caps.map((cap, i) => (
            <Fragment key={i}>
              {i > 0 && !doubleTap ? (
                <span aria-hidden="true" className="text-text-tertiary">
                  +
                </span>
              ) : null}
              <kbd className="pref-keycap">{cap}</kbd>
            </Fragment>
          ))
        ) : (
          <span className="text-text-tertiary">{t("prefs.hotkey.unset")}</span>
        )}
      </button>
      {recording && warning ? <p className="text-[11px] text-warning">{warning}</p> : null}
    </div>
  );
}

export function issueText(issue: HotkeyIssue, t: Translator): string {
  switch (issue.kind) {
    case "no-modifier":
      return t("prefs.hotkey.noModifier");
    case "duplicate":
      return t("prefs.hotkey.duplicate", { name: issue.subject });
    case "system":
      return t("prefs.hotkey.system", { name: issue.subject });
  }
}

export interface HotkeyRowProps {
  field: HotkeyField;
  settings: Settings;
  commit: (patch: Partial<Settings>) => Promise<void>;
  t: Translator;
  description?: string;
  title?: string;
  failed: boolean;
}

export function HotkeyRow({ field, settings, commit, t, description, title, failed }: HotkeyRowProps) {
  const [saveError, setSaveError] = useState<string | null>(null);
  const others = hotkeyFields
    .filter((f) => f.field !== field)
    .map((f) => ({ label: t(f.labelKey), value: settings[f.field] }));
  const value = settings[field];

  const onCommit = async (text: string) => {
    setSaveError(null);
    const issue = checkHotkey(text, others);
    if (issue?.kind === "duplicate") {
      setSaveError(issueText(issue, t));
      return;
    }
    try {
      await commit({ [field]: text } as Partial<Settings>);
    } catch (error) {
      setSaveError(errorText(error));
      throw error;
    }
  };

  let error = saveError;
  if (error === null && failed) error = t(parseDoubleTap(value) ? "prefs.hotkey.tapFailed" : "prefs.hotkey.registerFailed");
  if (error === null) {
    const issue = checkHotkey(value, others);
    if (issue) error = issueText(issue, t);
  }
  const id = `pref-${field}`;
  return (
    <PrefRow
      title={title ?? t("prefs.translate.hotkey")}
      description={description}
      controlId={id}
      error={error}
      control={<HotkeyRecorder id={id} value={value} t={t} onCommit={onCommit} />}
    />
  );
}
