// The target-language select, and the settings committer through which the
// pages change settings: shown at once, saved one at a time in the
// background, and a failed save takes back only what it alone had changed.
import { ipcClient } from "../app";
import { targetLanguages } from "./languages";
import type { Settings } from "./settings-record";

export interface LanguageSelectProps {
  id?: string;
  value: string;
  onChange: (code: string) => void;
  className?: string;
}

// A select of the target languages (value = code, text = label, list order).
export function LanguageSelect({ id, value, onChange, className }: LanguageSelectProps) {
  return (
    <select
      id={id}
      value={value}
      className={
        className ?? "w-full rounded-control border px-2 py-1.5 text-sm"
      }
      onChange={(e) => onChange(e.target.value)}
    >
      {targetLanguages.map((l) => (
        <option key={l.code} value={l.code}>
          {l.label}
        </option>
      ))}
    </select>
  );
}

export interface SettingsCommitter<S extends object = Settings> {
  /** Shows the patch at once and queues its save; settles when the save has, after the page shows the outcome. */
  commit(patch: Partial<S>): Promise<void>;
  /** Takes settings read elsewhere as stored and shown, unless a save is still pending. */
  refresh(settings: S): void;
  /** The settings as shown. */
  current(): S;
}

/**
 * save(patch) stores one patch and resolves to the settings as stored;
 * onChange receives every new shown state.
 */
export function createSettingsCommitter<S extends object = Settings>(
  initial: S,
  save: (patch: Partial<S>) => Promise<S>,
  onChange: (settings: S) => void,
): SettingsCommitter<S> {
  let confirmed = initial;
  let shown = initial;
  let pending = 0;
  let sequence = 0;
  // The latest commit whose patch held each key.
  const latest = new Map<keyof S, number>();
  // The last queued save, its failure swallowed so the ones behind it still run.
  let tail: Promise<unknown> = Promise.resolve();

  const show = (next: S) => {
    shown = next;
    onChange(next);
  };

  return {
    commit(patch) {
      show({ ...shown, ...patch });
      pending += 1;
      const n = ++sequence;
      const keys = Object.keys(patch) as (keyof S)[];
      for (const key of keys) latest.set(key, n);
      const saved = tail.then(() => save(patch));
      tail = saved.catch(() => {});
      return saved.then(
        (reply) => {
          confirmed = reply;
          pending -= 1;
          // While other saves run, the user's later changes stay visible.
          if (pending === 0) show(confirmed);
        },
        (error: unknown) => {
          const restored: Partial<S> = {};
          for (const key of keys) if (latest.get(key) === n) restored[key] = confirmed[key];
          show({ ...shown, ...restored });
          pending -= 1;
          throw error;
        },
      );
    },
    refresh(settings) {
      if (pending > 0) return;
      confirmed = settings;
      show(settings);
    },
    current: () => shown,
  };
}

/**
 * The save of both committers' owners: reads the native settings afresh, lays
 * the patch over them and stores the whole record; resolves to the record as
 * applied. Either command's failure rejects with its text.
 */
export async function saveSettingsPatch(patch: Partial<Settings>): Promise<Settings> {
  const stored = (await ipcClient.getSettings()) as Settings;
  return (await ipcClient.saveSettings({ ...stored, ...patch })) as Settings;
}
