import { describe, expect, it } from "vitest";
import { initialPanelState, panelStateReducer, type PanelAction, type PanelState } from "./index";

const start = (requestId: unknown, more: Record<string, unknown> = {}): PanelAction => ({
  type: "start",
  payload: {
    requestId,
    back: false,
    text: "hello",
    provider: "OpenAI",
    model: "gpt-4o-mini",
    targetLang: "中文",
    wordMode: false,
    mode: "selection",
    ...more,
  },
});
const delta = (requestId: unknown, text: unknown): PanelAction => ({ type: "delta", requestId, text });
const card = (requestId: number, more: Record<string, unknown> = {}): PanelAction => ({
  type: "card",
  requestId,
  payload: { requestId, back: false, word: "run", phonetic: "/rʌn/", senses: [], forms: [], examples: [], ...more },
});
const done = (requestId: unknown, more: Record<string, unknown> = {}): PanelAction => ({
  type: "done",
  payload: {
    requestId,
    back: false,
    warning: null,
    model: "gpt-4o",
    inputTokens: 12,
    outputTokens: 34,
    estimated: false,
    costUsd: 0.001,
    firstTokenMs: 200,
    totalMs: 900,
    replaced: false,
    offline: false,
    ...more,
  },
});
const error = (requestId: unknown, more: Record<string, unknown> = {}): PanelAction => ({
  type: "error",
  payload: {
    requestId,
    back: false,
    message: "请求已取消",
    actions: [],
    needsPermission: false,
    permission: null,
    source: "src",
    ...more,
  },
});

const run = (actions: PanelAction[], from: PanelState = initialPanelState) =>
  actions.reduce(panelStateReducer, from);

// Request 5 streaming "你好", request 5 done, request 5 failed after some text.
const streaming5 = run([start(5), delta(5, "你"), delta(5, "好")]);
const done5 = run([done(5)], streaming5);
const failed5 = run([error(5)], streaming5);

describe("panelStateReducer", () => {
  it("streams a request from start through its pieces to done", () => {
    expect(streaming5).toMatchObject({
      status: "streaming",
      requestId: 5,
      source: "hello",
      translation: "你好",
      provider: "OpenAI",
      model: "gpt-4o-mini",
      targetLang: "中文",
    });
    expect(done5).toMatchObject({ status: "done", translation: "你好", model: "gpt-4o", source: "hello" });
    expect(done5.metrics?.totalMs).toBe(900);
  });

  it("never lets an older request change the view, whatever the event", () => {
    for (const view of [streaming5, done5, failed5]) {
      for (const action of [start(4), delta(4, "x"), card(4), done(4), error(4), error(0)]) {
        expect(panelStateReducer(view, action), `${view.status} ${action.type}`).toBe(view);
      }
    }
  });

  it.each<[string, PanelState, PanelAction]>([
    ["a delta before any start", initialPanelState, delta(0, "x")],
    ["a card before any start", initialPanelState, card(0)],
    ["a done before any start", initialPanelState, done(0)],
    ["a delta after done", done5, delta(5, "x")],
    ["a card after done", done5, card(5)],
    ["a second done", done5, done(5)],
    ["a delta after an error", failed5, delta(5, "x")],
    ["a done after an error", failed5, done(5)],
    ["a done for another id", streaming5, done(6)],
    ["a delta for a newer id", streaming5, delta(6, "x")],
  ])("drops %s", (_, view, action) => {
    expect(panelStateReducer(view, action)).toBe(view);
  });

  it("starts afresh on a repeated start of the same request", () => {
    const withCard = run([card(5), done(5, { warning: "w" }), error(5)], streaming5);
    const again = panelStateReducer(withCard, start(5, { provider: "DeepSeek", model: "deepseek-chat" }));
    expect(again).toEqual({
      ...initialPanelState,
      status: "streaming",
      requestId: 5,
      source: "hello",
      provider: "DeepSeek",
      model: "deepseek-chat",
      targetLang: "中文",
    });
  });

  it("keeps a word lookup's card beside its done", () => {
    const view = run([start(7, { wordMode: true }), card(7, { senses: [{ partOfSpeech: "v.", definition: "跑" }] }), done(7)]);
    expect(view.status).toBe("done");
    expect(view.wordMode).toBe(true);
    expect(view.card).toMatchObject({ word: "run", senses: [{ partOfSpeech: "v.", definition: "跑" }] });
  });

  it("turns the current view into an error for a null id and keeps its text", () => {
    const view = panelStateReducer(streaming5, error(null, { message: "出错", actions: ["retry"] }));
    expect(view).toEqual({ ...streaming5, status: "error", error: "出错", errorActions: ["retry"] });
  });

  it("keeps a finished translation and its metrics under a later error", () => {
    const view = panelStateReducer(done5, error(5, { message: "写回原文失败：x" }));
    expect(view).toMatchObject({ status: "error", translation: "你好", error: "写回原文失败：x" });
    expect(view.metrics).toBe(done5.metrics);
  });

  it.each([
    ["the error's source", "选中的文字", "选中的文字"],
    ["nothing for a null source", null, ""],
  ])("shows only the error of a newer request without start, with %s", (_, source, shown) => {
    const view = panelStateReducer(
      done5,
      error(9, { message: "需要系统权限：辅助功能", needsPermission: true, permission: "accessibility", source }),
    );
    expect(view).toEqual({
      ...initialPanelState,
      status: "error",
      requestId: 9,
      source: shown,
      error: "需要系统权限：辅助功能",
      needsPermission: true,
      permission: "accessibility",
    });
  });

  it.each<[string, number | undefined, number]>([
    ["a lower id keeps the view's", 3, 5],
    ["no id keeps the view's", undefined, 5],
    ["a higher id takes it", 8, 8],
  ])("resets: %s", (_, id, kept) => {
    expect(panelStateReducer(done5, { type: "reset", requestId: id })).toEqual({ ...initialPanelState, requestId: kept });
  });

  it("drops late events of an older request after a reset to a newer id", () => {
    const reset = panelStateReducer(streaming5, { type: "reset", requestId: 6 });
    expect(run([delta(5, "x"), done(5), error(5)], reset)).toBe(reset);
  });

  it("reads ill-formed payloads without breaking the view", () => {
    // No usable id: the action is dropped.
    for (const action of [start("5"), start(-1), start(1.5), delta("5", "x"), done(undefined), error("x")]) {
      expect(panelStateReducer(streaming5, action), JSON.stringify(action)).toBe(streaming5);
    }
    expect(panelStateReducer(streaming5, { type: "start", payload: null })).toBe(streaming5);
    expect(panelStateReducer(streaming5, delta(5, 42))).toBe(streaming5);
    // Ill-typed fields read as empty.
    expect(panelStateReducer(initialPanelState, start(1, { text: 3, provider: null, mode: "bogus", wordMode: "yes" })))
      .toMatchObject({ source: "", provider: "", mode: "selection", wordMode: false });
    const finished = panelStateReducer(streaming5, done(5, { model: 1, costUsd: "0.1", firstTokenMs: "x", inputTokens: -3 }));
    expect(finished.model).toBe("gpt-4o-mini");
    expect(finished.metrics).toMatchObject({ costUsd: null, firstTokenMs: null, inputTokens: 0 });
    const failed = panelStateReducer(streaming5, error(5, { message: 7, actions: ["retry", "reboot", 3], permission: "camera" }));
    expect(failed).toMatchObject({ error: "", errorActions: ["retry"], permission: null });
    // A card without a word is no card; malformed entries of a card are left out.
    expect(panelStateReducer(streaming5, card(5, { word: null }))).toBe(streaming5);
    expect(
      panelStateReducer(streaming5, card(5, { senses: [{ definition: "跑" }, { partOfSpeech: "n." }, "x"], forms: ["ran", 2], examples: [{ source: "a" }] })).card,
    ).toMatchObject({ senses: [{ partOfSpeech: "", definition: "跑" }], forms: ["ran"], examples: [] });
  });
});
