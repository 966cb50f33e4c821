// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../app/testing/fake-shell";
import { byText, render, type Rendered } from "../../app/testing/render";
import { ComposePage } from "./ComposePage";
import { enqueueComposeText, idleComposeQueue, nextComposeText, type ComposeQueue, type QueueStep } from "./queue";

let shell: FakeShell;
let page: Rendered;

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const editor = () => page.container.querySelector("textarea")!;
const selects = () => [...page.container.querySelectorAll("select")];
const button = (label: string) => byText(page.container, label)! as HTMLButtonElement;
const notice = () => page.container.querySelector("[role=status]")!.textContent;
const sent = (command: string) => shell.commands(command).map((c) => c.args);
const sentTexts = () => sent("compose_translate").map((a) => a.text);

async function typeText(value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(editor(), value);
    editor().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

async function press(init: KeyboardEventInit, target: EventTarget = editor()) {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  await act(async () => void target.dispatchEvent(event));
  await advance();
  return event;
}

async function emit(event: string, payload: Record<string, unknown>, back = false) {
  await act(async () => shell.emit(`translate://${event}`, { back, ...payload }, "compose"));
  await advance();
}
const start = (requestId: number, text = "你好", back = false) =>
  emit("start", { requestId, text, provider: "OpenAI", model: "gpt-4o-mini", targetLang: "English", wordMode: false, mode: "compose" }, back);
const delta = (requestId: number, text: string, back = false) => emit("delta", { requestId, text }, back);
const done = (requestId: number, back = false) =>
  emit("done", { requestId, model: "gpt-4o-mini", inputTokens: 3, outputTokens: 2, estimated: false, costUsd: null, firstTokenMs: 10, totalMs: 30 }, back);
const failed = (requestId: number, message: string, back = false) =>
  emit("error", { requestId, message, actions: [], needsPermission: false, permission: null, source: null }, back);

async function translated(source = "你好", translation = "Hello") {
  await start(1, source);
  await delta(1, translation);
  await done(1);
}

beforeEach(async () => {
  vi.useFakeTimers();
  shell = new FakeShell("compose").install();
  shell.replies.set("configured_providers", () => [
    { id: "openai", label: "OpenAI", defaultModel: "gpt-4o-mini" },
    { id: "custom", label: "自定义端点", defaultModel: "" },
  ]);
  shell.replies.set("style_catalog", () => [{ id: "formal", label: "正式", custom: false }]);
  shell.replies.set("get_settings", () => ({ targetLang: "en" }));
  for (const c of ["compose_translate", "compose_commit", "compose_back_translate", "hide_compose"]) shell.replies.set(c, () => null);
  page = render(ComposePage);
  await advance();
});

afterEach(() => {
  page.unmount();
  vi.useRealTimers();
});

describe("compose queue", () => {
  const q = (streaming: boolean, pending: string | null): ComposeQueue => ({ streaming, pending });
  it.each<[string, QueueStep, QueueStep]>([
    ["idle: send trimmed", enqueueComposeText(idleComposeQueue, "  hi \n"), { queue: q(true, null), start: "hi" }],
    ["busy: wait", enqueueComposeText(q(true, "old"), " new "), { queue: q(true, "new") }],
    ["blank drops the waiting text", enqueueComposeText(q(true, "old"), "  "), { queue: q(true, null) }],
    ["blank when idle", enqueueComposeText(idleComposeQueue, ""), { queue: q(false, null) }],
    ["end with a waiting text sends it", nextComposeText(q(true, "next")), { queue: q(true, null), start: "next" }],
    ["end without one goes idle", nextComposeText(q(true, null)), { queue: q(false, null) }],
  ])("%s", (_, step, expected) => expect(step).toEqual(expected));
});

describe("ComposePage sending", () => {
  it("loads its lists once, focuses the editor and sends once 500 ms after a pause", async () => {
    expect(shell.calls.filter((c) => !c.command.startsWith("plugin:")).map((c) => c.command)).toEqual([
      "configured_providers",
      "style_catalog",
      "get_settings",
    ]);
    expect(document.activeElement).toBe(editor());
    expect(selects().map((s) => s.value)).toEqual(["", "en", "", ""]);
    expect(selects()[2].options.length).toBe(3);
    for (const typed of ["h", "he", "hel", " hello "]) {
      await typeText(typed);
      await advance(400);
    }
    expect(sent("compose_translate")).toEqual([]);
    await advance(100);
    expect(sent("compose_translate")).toEqual([
      { text: "hello", sourceLang: null, targetLang: "en", providerId: null, model: null, styleId: null },
    ]);
    await advance(2000);
    expect(sent("compose_translate")).toHaveLength(1);
  });

  it("sends only the last of three edits, once, after the running request ends", async () => {
    await typeText("one");
    await advance(500);
    for (const typed of ["two", "three", "four"]) {
      await typeText(typed);
      await advance(500);
    }
    expect(sentTexts()).toEqual(["one"]);
    await start(1, "one");
    await done(1);
    expect(sentTexts()).toEqual(["one", "four"]);
    await start(2, "four");
    await failed(2, "network down");
    expect(sentTexts()).toEqual(["one", "four"]);
  });

  it("lets a waiting text go out after an error, and drops it when the editor is cleared", async () => {
    await typeText("one");
    await advance(500);
    await typeText("two");
    await advance(500);
    await failed(1, "network down");
    expect(sentTexts()).toEqual(["one", "two"]);
    await typeText("three");
    await advance(500);
    await typeText("   ");
    await advance(500);
    await done(2);
    expect(sentTexts()).toEqual(["one", "two"]);
  });

  it("shows a refused send as the view's error and still advances the queue", async () => {
    let refuse = true;
    shell.replies.set("compose_translate", () => {
      if (refuse) throw "text must not be empty";
      return null;
    });
    await typeText("one");
    await advance(500);
    expect(page.container.querySelector("[role=alert]")!.textContent).toContain("text must not be empty");
    refuse = false;
    await typeText("two");
    await advance(500);
    expect(sentTexts()).toEqual(["one", "two"]);
  });

  it("re-sends on a choice change with the choice, sends nothing with auto off, and retry sends as typed", async () => {
    await typeText("hello ");
    await advance(500);
    await done(1);
    await choose(selects()[2], "custom");
    await choose(selects()[3], "formal");
    await advance(500);
    expect(sent("compose_translate")[1]).toEqual({
      text: "hello",
      sourceLang: null,
      targetLang: "en",
      providerId: "custom",
      model: null,
      styleId: "formal",
    });
    await done(2);
    await act(async () => page.container.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    await typeText("hello again ");
    await advance(2000);
    expect(sentTexts()).toEqual(["hello", "hello"]);
    await start(3, "hello");
    await failed(3, "model overloaded");
    await act(async () => button("重试").click());
    await advance();
    expect(sentTexts()).toEqual(["hello", "hello", "hello again "]);
  });

  it("fills the editor from a prefill and translates it; the same text again sends nothing", async () => {
    await act(async () => shell.emit("compose://prefill", { text: "from panel", translation: "x" }, "compose"));
    await advance(500);
    expect(editor().value).toBe("from panel");
    await done(1);
    await act(async () => shell.emit("compose://prefill", { text: "from panel", translation: "x" }, "compose"));
    await advance(1000);
    expect(sentTexts()).toEqual(["from panel"]);
  });

  it("sends a settings target outside the nine languages although the select shows its first option", async () => {
    page.unmount();
    shell.replies.set("get_settings", () => ({ targetLang: "pt-BR" }));
    shell.calls = [];
    page = render(ComposePage);
    await advance();
    expect(selects()[1].selectedIndex).toBe(0);
    await typeText("olá");
    await advance(500);
    expect(sent("compose_translate")[0].targetLang).toBe("pt-BR");
  });
});

describe("ComposePage commit and back-translation", () => {
  it("commits only when done with a non-blank translation", async () => {
    await start(1);
    await delta(1, "Hel");
    expect((await press({ key: "Enter", ctrlKey: true })).defaultPrevented).toBe(true);
    expect(button("复制译文 Ctrl+↵").disabled).toBe(true);
    await delta(1, "lo");
    await done(1);
    await press({ key: "Enter", ctrlKey: true });
    await press({ key: "Enter", ctrlKey: true, shiftKey: true });
    expect(sent("compose_commit")).toEqual([
      { text: "Hello", paste: false },
      { text: "Hello", paste: true },
    ]);
    expect(notice()).toBe("已复制并粘贴");
    expect((await press({ key: "Enter" })).defaultPrevented).toBe(false);

    await start(2, "空");
    await delta(2, "  \n");
    await done(2);
    await click("复制译文 Ctrl+↵");
    expect(sent("compose_commit")).toHaveLength(2);
  });

  it("shows a failed commit in the notice", async () => {
    await translated();
    shell.replies.set("compose_commit", () => Promise.reject("clipboard unavailable"));
    await click("复制译文 Ctrl+↵");
    expect(notice()).toBe("提交失败：clipboard unavailable");
  });

  it("keeps commit and back-translation off for a word card", async () => {
    await start(1, "serendipity");
    await emit("card", { requestId: 1, word: "serendipity", phonetic: "", senses: [], examples: [] });
    await done(1);
    expect(button("复制译文 Ctrl+↵").disabled).toBe(true);
    expect(button("回译自检").disabled).toBe(true);
  });

  it("back-translates the finished translation, and a new start removes the back area", async () => {
    await start(1);
    expect(button("回译自检").disabled).toBe(true);
    await delta(1, "Hello");
    await done(1);
    await click("回译自检");
    expect(sent("compose_back_translate")).toEqual([{ sourceText: "你好", translatedText: "Hello" }]);
    await start(2, "Hello", true);
    expect(page.container.querySelector("[data-back]")!.textContent).toContain("翻译中…");
    await delta(2, "你好", true);
    await done(2, true);
    expect(page.container.querySelector("[data-back-translation]")!.textContent).toBe("你好");
    await start(3, "你好呀");
    expect(page.container.querySelector("[data-back]")).toBeNull();
    await delta(2, "late", true);
    expect(page.container.querySelector("[data-back]")).toBeNull();
  });

  it("shows the word card that answers the back-translation of a short text", async () => {
    await translated("猫", "cat");
    await click("回译自检");
    await start(2, "cat", true);
    await emit("card", { requestId: 2, word: "cat", phonetic: "/kæt/", senses: [{ partOfSpeech: "n.", definition: "猫科动物" }], forms: [], examples: [] }, true);
    await done(2, true);
    const area = page.container.querySelector("[data-back]")!;
    expect(area.textContent).toContain("/kæt/");
    expect(area.textContent).toContain("猫科动物");
    expect(area.textContent).not.toContain("翻译中…");
  });

  it("shows a back-translation error in the back area and a refusal in the notice", async () => {
    await translated();
    shell.replies.set("compose_back_translate", () => Promise.reject("cannot detect the language"));
    await click("回译自检");
    expect(notice()).toBe("cannot detect the language");
    await start(2, "Hello", true);
    await failed(2, "model overloaded", true);
    expect(page.container.querySelector("[data-back]")!.textContent).toContain("model overloaded");
  });

  it("hides on Escape and on the close button", async () => {
    await press({ key: "Escape" }, window);
    await click("收起（Esc）");
    expect(sent("hide_compose")).toEqual([{}, {}]);
  });

  it("shows texts from the model as text, never markup", async () => {
    await translated("x", "<img src=x onerror=alert(1)>");
    expect(page.container.querySelector("[data-result] img")).toBeNull();
    expect(page.container.querySelector("[data-translation]")!.textContent).toBe("<img src=x onerror=alert(1)>");
  });
});

async function click(label: string) {
  await act(async () => button(label).click());
  await advance();
}
