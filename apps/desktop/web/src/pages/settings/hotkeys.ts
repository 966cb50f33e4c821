// The checks of a hotkey before and after it is saved: its canonical form for
// comparing, duplicates among the seven, a combination without a real
// modifier, and the desktop's own shortcuts it would take over.
import type { TextKey } from "../../app";
import { parseDoubleTap, sameDoubleTap } from "../../shared/hotkey-format";
import type { Settings } from "../../shared/settings-record";

export type HotkeyField =
  | "selectionHotkey"
  | "silentReplaceHotkey"
  | "composeHotkey"
  | "ocrHotkey"
  | "ocrSilentHotkey"
  | "compareHotkey"
  | "speakHotkey";

/** The seven hotkeys in the order duplicates are looked for. */
export const hotkeyFields: readonly { field: HotkeyField & keyof Settings; labelKey: TextKey }[] = [
  { field: "selectionHotkey", labelKey: "prefs.translate.selection" },
  { field: "silentReplaceHotkey", labelKey: "prefs.translate.silent" },
  { field: "composeHotkey", labelKey: "prefs.translate.compose" },
  { field: "ocrHotkey", labelKey: "prefs.translate.ocr" },
  { field: "ocrSilentHotkey", labelKey: "prefs.translate.ocrSilent" },
  { field: "compareHotkey", labelKey: "prefs.translate.compare" },
  { field: "speakHotkey", labelKey: "prefs.translate.speak" },
];

/**
 * The Linux desktop's own shortcuts that a hotkey should not take. The names
 * are shown as they are in every interface language.
 */
export const systemShortcuts: readonly (readonly [combination: string, name: string])[] = [
  ["alt+tab", "切换窗口"],
  ["super+tab", "切换应用"],
  ["alt+f4", "关闭窗口"],
  ["super+l", "锁定屏幕"],
  ["ctrl+alt+l", "锁定屏幕"],
  ["ctrl+alt+t", "打开终端"],
  ["alt+f2", "运行命令"],
  ["super+space", "切换输入法"],
  ["ctrl+alt+up", "切换工作区"],
  ["ctrl+alt+down", "切换工作区"],
  ["ctrl+alt+left", "切换工作区"],
  ["ctrl+alt+right", "切换工作区"],
];

const modifierFolds: Readonly<Record<string, "ctrl" | "alt" | "shift" | "cmd">> = {
  ctrl: "ctrl",
  control: "ctrl",
  alt: "alt",
  option: "alt",
  opt: "alt",
  shift: "shift",
  cmd: "cmd",
  command: "cmd",
  meta: "cmd",
  super: "cmd",
};

// Key names that are written two ways: the recorder's (what the native side
// registers) and the short one.
const keyFolds: Readonly<Record<string, string>> = {
  arrowup: "up",
  arrowdown: "down",
  arrowleft: "left",
  arrowright: "right",
  escape: "esc",
};

const modifierOrder = ["ctrl", "alt", "shift", "cmd"] as const;

/** The canonical form of a hotkey text, for comparing only; never stored. */
export function normalizeHotkey(text: string): string {
  const parts = text
    .split("+")
    .map((p) => p.trim().toLowerCase())
    .filter((p) => p !== "");
  const modifiers = new Set<string>();
  const keys: string[] = [];
  for (const part of parts) {
    const modifier = Object.prototype.hasOwnProperty.call(modifierFolds, part) ? modifierFolds[part] : undefined;
    if (modifier) modifiers.add(modifier);
    else keys.push(Object.prototype.hasOwnProperty.call(keyFolds, part) ? keyFolds[part] : part);
  }
  return [...modifierOrder.filter((m) => modifiers.has(m)), ...keys].join("+");
}

export type HotkeyIssue =
  | { kind: "duplicate"; subject: string }
  | { kind: "no-modifier"; subject: null }
  | { kind: "system"; subject: string };

let systemTable: Map<string, string> | null = null;

// Built at the first check and kept for the page's life.
function systemNames(): Map<string, string> {
  if (!systemTable) systemTable = new Map(systemShortcuts.map(([combo, name]) => [normalizeHotkey(combo), name]));
  return systemTable;
}

export interface OtherHotkey {
  label: string;
  value: string;
}

export function checkHotkey(value: string, others: readonly OtherHotkey[]): HotkeyIssue | null {
  const canonical = normalizeHotkey(value);
  if (canonical === "") return null;
  const tap = parseDoubleTap(value);
  if (tap) {
    const twin = others.find((o) => {
      const other = parseDoubleTap(o.value);
      return other !== null && sameDoubleTap(tap, other);
    });
    return twin ? { kind: "duplicate", subject: twin.label } : null;
  }
  const parts = canonical.split("+");
  if (!parts.some((p) => p === "ctrl" || p === "alt" || p === "cmd")) return { kind: "no-modifier", subject: null };
  const twin = others.find((o) => normalizeHotkey(o.value) === canonical);
  if (twin) return { kind: "duplicate", subject: twin.label };
  const system = systemNames().get(canonical);
  if (system !== undefined) return { kind: "system", subject: system };
  return null;
}
