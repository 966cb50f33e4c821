// Hotkey texts: the key names a recorder writes, the capture of a combination
// from a key event, keycaps for display, double-tap parsing and the double-tap
// detector. "Cmd" is the Super key (the event's meta flag).

/** How a stored double tap reads: which modifier, and which key of it (null: either). */
export interface DoubleTapSpec {
  kind: "ctrl" | "alt" | "shift" | "cmd";
  side: "left" | "right" | null;
}

/** What one key-down gives the recorder. */
export type KeyCapture = { kind: "waiting" } | { kind: "unsupported" } | { kind: "combo"; value: string };

/** The parts of a keyboard event that a capture reads. */
export interface KeyEventLike {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// Words are looked up in upper case. The modifiers read as the key names
// Linux desktops print on their shortcuts; "Cmd" is the Super key.
const KEYCAPS: Readonly<Record<string, string>> = {
  CTRL: "Ctrl",
  CONTROL: "Ctrl",
  ALT: "Alt",
  OPTION: "Alt",
  SHIFT: "Shift",
  CMD: "Super",
  COMMAND: "Super",
  SUPER: "Super",
  SPACE: "Space",
  ENTER: "↩",
  TAB: "⇥",
  COMMA: ",",
  PERIOD: ".",
  SLASH: "/",
  SEMICOLON: ";",
  QUOTE: "'",
  BRACKETLEFT: "[",
  BRACKETRIGHT: "]",
  BACKSLASH: "\\",
  MINUS: "-",
  EQUAL: "=",
  BACKQUOTE: "`",
  ARROWUP: "↑",
  ARROWDOWN: "↓",
  ARROWLEFT: "←",
  ARROWRIGHT: "→",
};

const KIND_KEYCAP: Readonly<Record<DoubleTapSpec["kind"], string>> = { ctrl: "Ctrl", alt: "Alt", shift: "Shift", cmd: "Super" };

// Key codes that are their own key name.
const NAMED_CODES = new Set([
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
  "Space",
  "Enter",
  "Tab",
  "Comma",
  "Period",
  "Slash",
  "Semicolon",
  "Quote",
  "BracketLeft",
  "BracketRight",
  "Backslash",
  "Minus",
  "Equal",
  "Backquote",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
]);

type ModifierName = "Ctrl" | "Alt" | "Shift" | "Cmd";

// The modifier keys by code. The Super keys report MetaLeft/MetaRight, or
// OSLeft/OSRight on some engines.
const MODIFIER_CODES: Readonly<Record<string, { name: ModifierName; right: boolean }>> = {
  ControlLeft: { name: "Ctrl", right: false },
  ControlRight: { name: "Ctrl", right: true },
  AltLeft: { name: "Alt", right: false },
  AltRight: { name: "Alt", right: true },
  ShiftLeft: { name: "Shift", right: false },
  ShiftRight: { name: "Shift", right: true },
  MetaLeft: { name: "Cmd", right: false },
  MetaRight: { name: "Cmd", right: true },
  OSLeft: { name: "Cmd", right: false },
  OSRight: { name: "Cmd", right: true },
};

function modifierOf(code: string) {
  return Object.prototype.hasOwnProperty.call(MODIFIER_CODES, code) ? MODIFIER_CODES[code] : undefined;
}

/** Whether a key code is one of the eight modifier keys (the Super keys under either name). */
export function isModifierCode(code: string): boolean {
  return modifierOf(code) !== undefined;
}

/** The key name of a physical key code, or null for a key no hotkey may use. */
export function keyNameFromCode(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return NAMED_CODES.has(code) ? code : null;
}

/**
 * Reads one key-down: a combination, nothing yet (a modifier, a bare key), or
 * a key never allowed. superHeld counts as Cmd like the meta flag (see
 * createSuperKeys).
 */
export function captureCombo(event: KeyEventLike, superHeld = false): KeyCapture {
  const name = keyNameFromCode(event.code);
  if (name === null) return modifierOf(event.code) ? { kind: "waiting" } : { kind: "unsupported" };
  const modifiers: ModifierName[] = [];
  if (event.ctrlKey) modifiers.push("Ctrl");
  if (event.altKey) modifiers.push("Alt");
  if (event.shiftKey) modifiers.push("Shift");
  const cmd = event.metaKey || superHeld;
  if (cmd) modifiers.push("Cmd");
  const functionKey = /^F\d+$/.test(name);
  if (!event.ctrlKey && !event.altKey && !cmd && !functionKey) return { kind: "waiting" };
  return { kind: "combo", value: [...modifiers, name].join("+") };
}

export interface SuperKeys {
  /** Every keydown and keyup, by event type and key code. */
  update(type: string, code: string): void;
  /** Whether a Super key is down now. */
  held(): boolean;
  /** Forgets every key (the page lost the focus and will miss the releases). */
  clear(): void;
}

/**
 * Which Super keys are down. The GTK web view reports the Super keys only by
 * their codes (OSLeft/OSRight) and sets no meta flag on the keys pressed with
 * them, so a recorder follows them here and hands held() to captureCombo.
 */
export function createSuperKeys(): SuperKeys {
  const down = new Set<string>();
  return {
    update(type, code) {
      if (modifierOf(code)?.name !== "Cmd") return;
      if (type === "keydown") down.add(code);
      else if (type === "keyup") down.delete(code);
    },
    held: () => down.size > 0,
    clear: () => down.clear(),
  };
}

/** A double tap's text read as its modifier and side, or null when it is no double tap. */
export function parseDoubleTap(text: string): DoubleTapSpec | null {
  const words = text.trim().split(/\s+/);
  if (words.length !== 2) return null;
  const word = words[0].toUpperCase();
  if (word !== words[1].toUpperCase()) return null;
  let side: DoubleTapSpec["side"] = null;
  let rest = word;
  if (rest.startsWith("LEFT")) {
    side = "left";
    rest = rest.slice(4);
  } else if (rest.startsWith("RIGHT")) {
    side = "right";
    rest = rest.slice(5);
  }
  switch (rest) {
    case "CTRL":
    case "CONTROL":
      return { kind: "ctrl", side };
    case "ALT":
    case "OPTION":
      return { kind: "alt", side };
    case "SHIFT":
      return { kind: "shift", side };
    case "CMD":
    case "COMMAND":
    case "SUPER":
      return { kind: "cmd", side };
    default:
      return null;
  }
}

/** Whether two double taps would fire together: same modifier, and a side that overlaps. */
export function sameDoubleTap(a: DoubleTapSpec, b: DoubleTapSpec): boolean {
  return a.kind === b.kind && (a.side === null || b.side === null || a.side === b.side);
}

/** The symbols that show a hotkey text; a right-hand double tap carries rightLabel. */
export function hotkeyKeycaps(text: string, rightLabel = "R"): string[] {
  const tap = parseDoubleTap(text);
  if (tap) {
    const cap = (tap.side === "right" ? rightLabel : "") + KIND_KEYCAP[tap.kind];
    return [cap, cap];
  }
  return text
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => {
      const upper = part.toUpperCase();
      if (Object.prototype.hasOwnProperty.call(KEYCAPS, upper)) return KEYCAPS[upper];
      const keyOrDigit = /^(?:KEY([A-Z])|DIGIT([0-9]))$/.exec(upper);
      if (keyOrDigit) return keyOrDigit[1] ?? keyOrDigit[2];
      if ([...part].length === 1) return upper;
      return part;
    });
}

/**
 * A hotkey on one line, as a desktop prints it: a combination's keycaps
 * joined by "+" (Alt+Super+A), a double tap's two keycaps by a space
 * (Ctrl Ctrl); "" for no hotkey.
 */
export function hotkeyLine(text: string, rightLabel = "R"): string {
  return hotkeyKeycaps(text, rightLabel).join(parseDoubleTap(text) ? " " : "+");
}

/** A tap lasts at most this long from press to release (inclusive). */
export const TAP_MAX_MS = 250;
/** The second press follows the first release within this (inclusive). */
export const TAP_GAP_MAX_MS = 350;

export interface DoubleTapDetector {
  /** A key went down at time (ms). */
  down(code: string, time: number): void;
  /** A key came up at time (ms): the double tap's text when this release completes one. */
  up(code: string, time: number): string | null;
  /** Anything else happened (another key, a click): no tap spans it. */
  other(): void;
}

/** Watches modifier presses and releases for two quick taps of the same key. */
export function createDoubleTapDetector(): DoubleTapDetector {
  const held = new Set<string>();
  let press: { code: string; time: number } | null = null;
  let lastTap: { code: string; time: number } | null = null;

  return {
    down(code, time) {
      if (!modifierOf(code) || held.has(code)) return;
      if (held.size > 0) {
        // A chord is no tap.
        press = null;
        lastTap = null;
      } else {
        if (lastTap && lastTap.code !== code) lastTap = null;
        press = { code, time };
      }
      held.add(code);
    },
    up(code, time) {
      const modifier = modifierOf(code);
      if (!modifier) return null;
      held.delete(code);
      const opened = press;
      press = null;
      if (!opened || opened.code !== code || time - opened.time > TAP_MAX_MS) {
        lastTap = null;
        return null;
      }
      if (lastTap && lastTap.code === code && opened.time - lastTap.time <= TAP_GAP_MAX_MS) {
        lastTap = null;
        const word = (modifier.right ? "Right" : "") + modifier.name;
        return `${word} ${word}`;
      }
      lastTap = { code, time };
      return null;
    },
    other() {
      press = null;
      lastTap = null;
    },
  };
}
