// @vitest-environment jsdom
// The hotkey rows of the settings page: recording, what is saved or refused,
// the hotkeys held back on the native side during a recording, and the row's
// error precedence.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUiLocale } from "../../app/locale";
import { fakeNative, render, settle, type FakeNative, type Rendered } from "../../app/testing/page-harness";
import { SettingsPage } from "./SettingsPage";

let native: FakeNative;
let page: Rendered;

beforeEach(async () => {
  setUiLocale("zh-CN");
  native = fakeNative();
  page = await render(<SettingsPage />);
  await page.click("#pref-tab-translate");
});
afterEach(() => {
  page.unmount();
  delete window.__KIVO__;
  vi.useRealTimers();
});

const recorder = (field: string) => page.$<HTMLButtonElement>(`#pref-${field}`);
const recordingCalls = () => native.shell.commands("set_hotkey_recording").map((c) => c.args.active);
const saved = () => native.shell.commands("save_settings").map((c) => c.args.settings as Record<string, string>);
const rowError = (field: string) => recorder(field).closest(".px-4")!.querySelector("p.text-error")?.textContent ?? null;

async function key(type: "keydown" | "keyup", code: string, mods: Partial<KeyboardEventInit> = {}, time?: number) {
  const event = new KeyboardEvent(type, { code, bubbles: true, cancelable: true, ...mods });
  if (time !== undefined) Object.defineProperty(event, "timeStamp", { value: time });
  await act(async () => void window.dispatchEvent(event));
  return event;
}

describe("recording", () => {
  it("saves a pressed combination, holding the hotkeys back only while recording", async () => {
    await page.click(recorder("selectionHotkey"));
    expect(recorder("selectionHotkey").getAttribute("aria-pressed")).toBe("true");
    expect(recorder("selectionHotkey").textContent).toBe("按下新组合，或快按两下某个修饰键…（Esc 取消）");
    expect(recordingCalls()).toEqual([true]);
    await key("keydown", "ControlLeft", { ctrlKey: true });
    await key("keydown", "AltLeft", { ctrlKey: true, altKey: true });
    const pressed = await key("keydown", "KeyK", { ctrlKey: true, altKey: true });
    expect(pressed.defaultPrevented).toBe(true);
    await settle();
    expect(recordingCalls()).toEqual([true, false]);
    expect(saved().map((s) => s.selectionHotkey)).toEqual(["Ctrl+Alt+K"]);
    expect([...recorder("selectionHotkey").querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "Alt", "K"]);
  });

  it.each([
    ["Escape", [["keydown", "Escape"]], null],
    ["a bare key and Shift+K", [["keydown", "KeyK"], ["keydown", "KeyK", { shiftKey: true }]], "recording"],
    ["the value it already has", [["keydown", "KeyP", { altKey: true }]], null],
  ] as const)("%s saves nothing", async (_, presses, after) => {
    await page.click(recorder("compareHotkey"));
    for (const [type, code, mods] of presses) await key(type, code, mods);
    await settle();
    expect(saved()).toEqual([]);
    expect(recordingCalls()).toEqual(after === "recording" ? [true] : [true, false]);
  });

  it("warns about a key no hotkey may use and goes on recording", async () => {
    await page.click(recorder("speakHotkey"));
    await key("keydown", "Backspace");
    expect(page.text()).toContain("这个键不能用作快捷键，换一个试试。");
    await key("keydown", "F5");
    await settle();
    expect(saved().map((s) => s.speakHotkey)).toEqual(["F5"]);
    // Saved, and warned about from the saved value.
    expect(rowError("speakHotkey")).toBe("至少要有一个 Ctrl / Alt / Super，否则这个键在所有应用里都会被占用。");
  });

  it("saves a double tap of the right Super key and shows it with the right-hand mark", async () => {
    await page.click(recorder("ocrHotkey"));
    await key("keydown", "OSRight", {}, 1000);
    await key("keyup", "OSRight", {}, 1100);
    await key("keydown", "OSRight", {}, 1300);
    await key("keyup", "OSRight", {}, 1400);
    await settle();
    expect(saved().map((s) => s.ocrHotkey)).toEqual(["RightCmd RightCmd"]);
    expect([...recorder("ocrHotkey").querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["右Super", "右Super"]);
  });

  it("a click between two taps spoils the double tap", async () => {
    await page.click(recorder("ocrHotkey"));
    await key("keydown", "AltRight", {}, 1000);
    await key("keyup", "AltRight", {}, 1100);
    await act(async () => void window.dispatchEvent(new Event("pointerdown")));
    await key("keydown", "AltRight", {}, 1200);
    await key("keyup", "AltRight", {}, 1300);
    await settle();
    expect(saved()).toEqual([]);
  });

  it("ends on blur, after 25 s, and when the tab is left, each time giving the hotkeys back", async () => {
    await page.click(recorder("composeHotkey"));
    await act(async () => void window.dispatchEvent(new Event("blur")));
    expect(recordingCalls()).toEqual([true, false]);

    vi.useFakeTimers();
    await act(async () => recorder("composeHotkey").click());
    await act(async () => void vi.advanceTimersByTime(24_999));
    expect(recordingCalls()).toEqual([true, false, true]);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(recordingCalls()).toEqual([true, false, true, false]);
    vi.useRealTimers();

    await page.click(recorder("composeHotkey"));
    await page.click("#pref-tab-general");
    expect(recordingCalls()).toEqual([true, false, true, false, true, false]);
    expect(saved()).toEqual([]);
  });

  it("one recorder at a time: the first one's end goes out before the second one's start", async () => {
    await page.click(recorder("selectionHotkey"));
    await page.click(recorder("speakHotkey"));
    expect(recordingCalls()).toEqual([true, false, true]);
    expect(recorder("selectionHotkey").getAttribute("aria-pressed")).toBe("false");
    expect(recorder("speakHotkey").getAttribute("aria-pressed")).toBe("true");
    await page.click(recorder("speakHotkey"));
    expect(recordingCalls()).toEqual([true, false, true, false]);
  });
});

describe("the row", () => {
  it("refuses a duplicate without saving, and saves a desktop shortcut with its warning", async () => {
    await page.click(recorder("selectionHotkey"));
    await key("keydown", "KeyA", { altKey: true, metaKey: true });
    await settle();
    expect(saved()).toEqual([]);
    expect(rowError("selectionHotkey")).toBe("与「撰写窗」重复。");

    await page.click(recorder("selectionHotkey"));
    await key("keydown", "Tab", { altKey: true });
    await settle();
    expect(saved().map((s) => s.selectionHotkey)).toEqual(["Alt+Tab"]);
    expect(rowError("selectionHotkey")).toBe("系统已经用它做「切换窗口」，占用后那个功能会失效。");
  });

  it("a Ctrl+ArrowUp is stored under the key name the native side registers", async () => {
    await page.click(recorder("speakHotkey"));
    await key("keydown", "ArrowUp", { ctrlKey: true, altKey: true });
    await settle();
    expect(saved().map((s) => s.speakHotkey)).toEqual(["Ctrl+Alt+ArrowUp"]);
    expect(rowError("speakHotkey")).toBe("系统已经用它做「切换工作区」，占用后那个功能会失效。");
  });

  it("shows registration failures read again after hotkeys://registered; a save error comes first", async () => {
    native.shell.replies.set("hotkey_failures", () => ["selectionHotkey", "composeHotkey"]);
    await act(async () => native.shell.emit("hotkeys://registered", null));
    await settle();
    expect(rowError("selectionHotkey")).toBe(
      "连按快捷键没能启用：这个桌面没有提供所需的按键事件（XInput2），可以改用组合键。",
    );
    expect(rowError("composeHotkey")).toBe("这个快捷键没能生效，可能被别的应用占用了，换一个试试。");

    native.shell.replies.set("save_settings", () => {
      throw "No space left on device";
    });
    await page.click(recorder("composeHotkey"));
    await key("keydown", "KeyJ", { ctrlKey: true });
    await settle();
    expect(rowError("composeHotkey")).toBe("No space left on device");
    expect(page.$("[role=alert]").textContent).toBe("没能保存：No space left on device");
    expect([...recorder("composeHotkey").querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Alt", "Super", "A"]);
  });

  it("shows 未设置 for an empty hotkey without a warning", async () => {
    native.stored = { ...native.stored, ocrSilentHotkey: "" };
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(recorder("ocrSilentHotkey").textContent).toBe("未设置");
    expect(rowError("ocrSilentHotkey")).toBeNull();
  });
});
