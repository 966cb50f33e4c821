import { describe, expect, it } from "vitest";
import {
  captureCombo,
  createDoubleTapDetector,
  createSuperKeys,
  hotkeyKeycaps,
  hotkeyLine,
  keyNameFromCode,
  parseDoubleTap,
  sameDoubleTap,
  type DoubleTapSpec,
} from "./hotkey-format";

// A key-down with the named modifier flags held.
function keydown(code: string, held = "") {
  const flags = held.split(" ");
  return {
    code,
    ctrlKey: flags.includes("ctrl"),
    altKey: flags.includes("alt"),
    shiftKey: flags.includes("shift"),
    metaKey: flags.includes("meta"),
  };
}

describe("keyNameFromCode", () => {
  it.each([
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["F1", "F1"],
    ["F12", "F12"],
    ["Space", "Space"],
    ["Backquote", "Backquote"],
    ["ArrowLeft", "ArrowLeft"],
    ["F13", null],
    ["Escape", null],
    ["Backspace", null],
    ["Numpad1", null],
    ["Keya", null],
    ["KeyAB", null],
    ["MetaLeft", null],
    ["", null],
    ["constructor", null],
  ])("%j → %j", (code, name) => {
    expect(keyNameFromCode(code)).toBe(name);
  });
});

describe("captureCombo", () => {
  it.each([
    ["KeyK", "meta", { kind: "combo", value: "Cmd+K" }],
    ["KeyK", "", { kind: "waiting" }],
    ["KeyK", "shift", { kind: "waiting" }],
    ["F5", "", { kind: "combo", value: "F5" }],
    ["F6", "shift", { kind: "combo", value: "Shift+F6" }],
    ["Digit3", "meta shift", { kind: "combo", value: "Shift+Cmd+3" }],
    ["KeyA", "meta alt ctrl shift", { kind: "combo", value: "Ctrl+Alt+Shift+Cmd+A" }],
    ["Enter", "ctrl", { kind: "combo", value: "Ctrl+Enter" }],
    ["Backspace", "meta", { kind: "unsupported" }],
    ["Escape", "", { kind: "unsupported" }],
    ["ControlLeft", "ctrl", { kind: "waiting" }],
    ["MetaRight", "meta", { kind: "waiting" }],
    ["OSLeft", "meta", { kind: "waiting" }],
    ["AltRight", "alt", { kind: "waiting" }],
    ["Unidentified", "ctrl", { kind: "unsupported" }],
  ])("%s with [%s] → %j", (code, held, capture) => {
    expect(captureCombo(keydown(code, held))).toEqual(capture);
  });
});

describe("createSuperKeys", () => {
  it("counts a held Super key as Cmd for keys the web view reports without the meta flag", () => {
    const supers = createSuperKeys();
    const steps: [string, string, string | null][] = [
      ["keydown", "OSLeft", null],
      ["keydown", "KeyK", "Cmd+K"],
      ["keydown", "OSRight", null],
      ["keyup", "OSLeft", null],
      ["keydown", "Digit3", "Cmd+3"],
      ["keyup", "OSRight", null],
      ["keydown", "KeyK", null],
      ["keydown", "MetaRight", null],
      ["keydown", "KeyJ", "Cmd+J"],
    ];
    const got = steps.map(([type, code]) => {
      supers.update(type, code);
      if (type !== "keydown") return null;
      const capture = captureCombo(keydown(code), supers.held());
      return capture.kind === "combo" ? capture.value : null;
    });
    expect(got).toEqual(steps.map(([, , combo]) => combo));
    supers.update("keydown", "ControlLeft");
    supers.clear();
    expect(supers.held()).toBe(false);
    // The meta flag alone still means Cmd; held Super does not add it twice.
    expect(captureCombo(keydown("KeyA", "meta"), true)).toEqual({ kind: "combo", value: "Cmd+A" });
  });
});

describe("parseDoubleTap and sameDoubleTap", () => {
  it.each<[string, DoubleTapSpec | null]>([
    ["Ctrl Ctrl", { kind: "ctrl", side: null }],
    ["  ctrl \t  ctrl ", { kind: "ctrl", side: null }],
    ["Control control", { kind: "ctrl", side: null }],
    ["Option Option", { kind: "alt", side: null }],
    ["Shift Shift", { kind: "shift", side: null }],
    ["Super SUPER", { kind: "cmd", side: null }],
    ["LeftCmd LeftCmd", { kind: "cmd", side: "left" }],
    ["RightCmd rightcmd", { kind: "cmd", side: "right" }],
    ["RightCommand RightCommand", { kind: "cmd", side: "right" }],
    ["Ctrl Alt", null],
    ["Ctrl", null],
    ["Ctrl Ctrl Ctrl", null],
    ["LeftCmd RightCmd", null],
    ["Meta Meta", null],
    ["Opt Opt", null],
    ["RightLeftCmd RightLeftCmd", null],
    ["Alt+Cmd+A", null],
    ["", null],
  ])("%j → %j", (text, spec) => {
    expect(parseDoubleTap(text)).toEqual(spec);
  });

  it.each<[DoubleTapSpec, DoubleTapSpec, boolean]>([
    [{ kind: "cmd", side: null }, { kind: "cmd", side: "right" }, true],
    [{ kind: "cmd", side: "left" }, { kind: "cmd", side: null }, true],
    [{ kind: "cmd", side: "right" }, { kind: "cmd", side: "right" }, true],
    [{ kind: "cmd", side: "right" }, { kind: "cmd", side: "left" }, false],
    [{ kind: "cmd", side: null }, { kind: "alt", side: null }, false],
  ])("%j and %j overlap: %s", (a, b, same) => {
    expect(sameDoubleTap(a, b)).toBe(same);
    expect(sameDoubleTap(b, a)).toBe(same);
  });
});

describe("hotkeyKeycaps and hotkeyLine", () => {
  it.each<[string, string | undefined, string[], string]>([
    ["RightCmd RightCmd", "右", ["右Super", "右Super"], "右Super 右Super"],
    ["RightCmd RightCmd", undefined, ["RSuper", "RSuper"], "RSuper RSuper"],
    ["LeftAlt LeftAlt", "右", ["Alt", "Alt"], "Alt Alt"],
    ["Ctrl Ctrl", undefined, ["Ctrl", "Ctrl"], "Ctrl Ctrl"],
    ["Alt+Cmd+A", undefined, ["Alt", "Super", "A"], "Alt+Super+A"],
    ["Shift+Cmd+3", undefined, ["Shift", "Super", "3"], "Shift+Super+3"],
    ["control+option+command+super", undefined, ["Ctrl", "Alt", "Super", "Super"], "Ctrl+Alt+Super+Super"],
    ["Ctrl+KeyQ+Digit7", undefined, ["Ctrl", "Q", "7"], "Ctrl+Q+7"],
    ["Cmd + k", undefined, ["Super", "K"], "Super+K"],
    ["Alt++Space", undefined, ["Alt", "Space"], "Alt+Space"],
    ["Ctrl+Enter+Tab+Backquote+ArrowUp", undefined, ["Ctrl", "↩", "⇥", "`", "↑"], "Ctrl+↩+⇥+`+↑"],
    ["Shift+F6", undefined, ["Shift", "F6"], "Shift+F6"],
    ["Ctrl+Escape", undefined, ["Ctrl", "Escape"], "Ctrl+Escape"],
    ["", undefined, [], ""],
    ["   ", undefined, [], ""],
  ])("%j (right label %j) → %j, %j", (text, right, caps, line) => {
    expect(hotkeyKeycaps(text, right)).toEqual(caps);
    expect(hotkeyLine(text, right)).toBe(line);
  });
});

describe("createDoubleTapDetector", () => {
  // Feeds [down|up|other, code, time] steps; returns what each release gave.
  function feed(steps: [string, string?, number?][]): (string | null)[] {
    const detector = createDoubleTapDetector();
    const results: (string | null)[] = [];
    for (const [step, code = "", time = 0] of steps) {
      if (step === "down") detector.down(code, time);
      else if (step === "up") results.push(detector.up(code, time));
      else detector.other();
    }
    return results;
  }

  const taps = (code: string, pressA: number, releaseA: number, pressB: number, releaseB: number) =>
    [
      ["down", code, pressA],
      ["up", code, releaseA],
      ["down", code, pressB],
      ["up", code, releaseB],
    ] as [string, string, number][];

  it.each<[string, [string, string?, number?][], (string | null)[]]>([
    ["right Alt, quick", taps("AltRight", 0, 100, 300, 400), [null, "RightAlt RightAlt"]],
    ["left Alt, quick", taps("AltLeft", 0, 100, 300, 400), [null, "Alt Alt"]],
    ["left Super", taps("MetaLeft", 0, 50, 100, 150), [null, "Cmd Cmd"]],
    ["right Super as OSRight", taps("OSRight", 0, 50, 100, 150), [null, "RightCmd RightCmd"]],
    ["Control, both limits exactly", taps("ControlLeft", 0, 250, 600, 850), [null, "Ctrl Ctrl"]],
    ["first tap held 251 ms", taps("ShiftLeft", 0, 251, 400, 450), [null, null]],
    ["second tap held 300 ms", taps("ShiftLeft", 0, 100, 200, 500), [null, null]],
    ["gap of 351 ms", taps("ShiftLeft", 0, 100, 451, 500), [null, null]],
    [
      "a chord between the taps",
      [
        ["down", "MetaLeft", 0],
        ["up", "MetaLeft", 50],
        ["down", "MetaLeft", 100],
        ["down", "ShiftLeft", 110],
        ["up", "ShiftLeft", 120],
        ["up", "MetaLeft", 130],
      ],
      [null, null, null],
    ],
    ["other() between the taps", [...taps("AltLeft", 0, 50, 100, 150).slice(0, 2), ["other"], ...taps("AltLeft", 0, 50, 100, 150).slice(2)], [null, null]],
    [
      "left then right key",
      [
        ["down", "AltLeft", 0],
        ["up", "AltLeft", 50],
        ["down", "AltRight", 100],
        ["up", "AltRight", 150],
      ],
      [null, null],
    ],
    [
      "key repeat while held",
      [
        ["down", "ControlLeft", 0],
        ["down", "ControlLeft", 30],
        ["up", "ControlLeft", 60],
        ["down", "ControlLeft", 100],
        ["down", "ControlLeft", 130],
        ["up", "ControlLeft", 160],
      ],
      [null, "Ctrl Ctrl"],
    ],
    [
      "three taps give one double tap",
      [...taps("AltLeft", 0, 50, 100, 150), ["down", "AltLeft", 200], ["up", "AltLeft", 250]],
      [null, "Alt Alt", null],
    ],
    ["non-modifier keys", taps("KeyA", 0, 50, 100, 150), [null, null]],
  ])("%s", (_, steps, results) => {
    expect(feed(steps)).toEqual(results);
  });
});
