// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  listenCompare,
  listenComposePrefill,
  listenHotkeysRegistered,
  listenTranslation,
  type TranslationHandlers,
} from "./events";
import { subscribeUntilDisposed } from "./shell";
import { FakeShell, flush } from "./testing/fake-shell";

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell("compose").install();
});
afterEach(() => {
  delete window.__KIVO__;
});

const translateEvents = ["translate://start", "translate://delta", "translate://card", "translate://done", "translate://error"];

function handlers() {
  return {
    onStart: vi.fn(),
    onDelta: vi.fn(),
    onCard: vi.fn(),
    onDone: vi.fn(),
    onError: vi.fn(),
  } satisfies TranslationHandlers;
}

describe("listenTranslation", () => {
  it("subscribes the five events for this window, in order", async () => {
    await listenTranslation(handlers());
    const listens = shell.commands("plugin:event|listen").map((c) => c.args);
    expect(listens.map((a) => a.event)).toEqual(translateEvents);
    for (const a of listens) expect(a.target).toEqual({ kind: "WebviewWindow", label: "compose" });
  });

  it.each([
    [true, "back", 1],
    [true, "main", 0],
    [false, "main", 1],
    [false, "back", 0],
    [undefined, "main", 0],
    [undefined, "back", 0],
    ["true", "back", 0],
    [0, "main", 0],
  ] as const)("back %s in mode %s passes %i events", async (back, mode, calls) => {
    const h = handlers();
    await listenTranslation(h, mode);
    const flag = back === undefined ? {} : { back };
    shell.emit("translate://delta", { requestId: "r1", text: "你", ...flag }, "compose");
    shell.emit("translate://start", { requestId: "r1", ...flag }, "compose");
    expect(h.onDelta).toHaveBeenCalledTimes(calls);
    expect(h.onStart).toHaveBeenCalledTimes(calls);
  });

  it("hands each handler its part of the payload", async () => {
    const h = handlers();
    await listenTranslation(h);
    const card = { requestId: "r2", back: false, word: "run" };
    shell.emit("translate://delta", { requestId: "r2", text: "跑", back: false }, "compose");
    shell.emit("translate://card", card, "compose");
    shell.emit("translate://done", { requestId: "r2", back: false }, "compose");
    shell.emit("translate://error", { requestId: "r2", back: false, message: "x" }, "compose");
    expect(h.onDelta).toHaveBeenCalledWith("r2", "跑");
    expect(h.onCard).toHaveBeenCalledWith("r2", card);
    expect(h.onDone).toHaveBeenCalledWith({ requestId: "r2", back: false });
    expect(h.onError).toHaveBeenCalledWith({ requestId: "r2", back: false, message: "x" });
  });

  it("hears only events addressed to its own window", async () => {
    const h = handlers();
    await listenTranslation(h);
    shell.emit("translate://delta", { requestId: "r", text: "a", back: false }, "panel");
    shell.emit("translate://delta", { requestId: "r", text: "b", back: false }, "compose");
    expect(h.onDelta.mock.calls).toEqual([["r", "b"]]);
  });

  it("one unsubscribe ends all five, page side first", async () => {
    const h = handlers();
    const unlisten = await listenTranslation(h);
    const ids = [...shell.listeners.keys()];
    unlisten();
    shell.emit("translate://delta", { requestId: "r", text: "late", back: false }, "compose");
    expect(h.onDelta).not.toHaveBeenCalled();
    const unlistens = shell.commands("plugin:event|unlisten").map((c) => c.args);
    expect(unlistens).toEqual(translateEvents.map((event, i) => ({ event, eventId: ids[i] })));
  });

  it("rejects the group when one registration fails and ends the others", async () => {
    shell.refuseListen.add("translate://card");
    await expect(listenTranslation(handlers())).rejects.toBe("listen translate://card refused");
    expect(shell.listeners.size).toBe(0);
    expect(shell.commands("plugin:event|unlisten")).toHaveLength(4);
  });
});

describe("subscriptions that resolve late", () => {
  it("an effect cleaned up before the listen resolves ends it when it arrives", async () => {
    shell.holdListens = true;
    const h = handlers();
    const cleanup = subscribeUntilDisposed(listenTranslation(h));
    cleanup();
    expect(shell.commands("plugin:event|unlisten")).toHaveLength(0);
    shell.releaseListens();
    await flush();
    expect(shell.listeners.size).toBe(0);
    expect(shell.commands("plugin:event|unlisten")).toHaveLength(5);
    shell.emit("translate://delta", { requestId: "r", text: "x", back: false }, "compose");
    expect(h.onDelta).not.toHaveBeenCalled();
  });

  it("a live effect keeps the subscription until its cleanup", async () => {
    const onPrefill = vi.fn();
    const cleanup = subscribeUntilDisposed(listenComposePrefill(onPrefill));
    await flush();
    shell.emit("compose://prefill", { text: "a", translation: "b" }, "compose");
    cleanup();
    shell.emit("compose://prefill", { text: "c", translation: "d" }, "compose");
    expect(onPrefill.mock.calls).toEqual([[{ text: "a", translation: "b" }]]);
  });
});

describe("other subscriptions", () => {
  it("listenCompare passes every payload, unfiltered", async () => {
    const h = { onStart: vi.fn(), onDelta: vi.fn(), onDone: vi.fn(), onError: vi.fn(), onNotice: vi.fn() };
    await listenCompare(h);
    expect(shell.commands("plugin:event|listen").map((c) => c.args.event)).toEqual([
      "compare://start", "compare://delta", "compare://done", "compare://error", "compare://notice",
    ]);
    shell.emit("compare://delta", { runId: 1, back: true }, "compose");
    shell.emit("compare://notice", "n", "compose");
    expect(h.onDelta).toHaveBeenCalledWith({ runId: 1, back: true });
    expect(h.onNotice).toHaveBeenCalledWith("n");
  });

  it("listenHotkeysRegistered listens on any window and passes no argument", async () => {
    const onRegistered = vi.fn();
    await listenHotkeysRegistered(onRegistered);
    expect(shell.calls[0].args.target).toEqual({ kind: "Any" });
    shell.emit("hotkeys://registered", null);
    shell.emit("hotkeys://registered", null, "settings");
    expect(onRegistered.mock.calls).toEqual([[], []]);
  });
});
