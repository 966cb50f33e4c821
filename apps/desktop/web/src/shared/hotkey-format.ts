// Hotkey texts and their keycaps. Words are matched in upper case.
const KEYCAPS: Readonly<Record<string, string>> = {
  CTRL: "⌃",
  CONTROL: "⌃",
  ALT: "⌥",
  OPTION: "⌥",
  SHIFT: "⇧",
  CMD: "⌘",
  COMMAND: "⌘",
  SUPER: "⌘",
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

// The keycap symbol of one word of a hotkey text, or undefined.
export function keycapSymbol(word: string): string | undefined {
  return KEYCAPS[word.toUpperCase()];
}
