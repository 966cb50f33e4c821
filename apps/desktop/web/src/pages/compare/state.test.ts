import { describe, expect, it } from "vitest";
import { lookupText } from "../../app/texts";
import type { TextKey, TextParams } from "../../app";
import {
  compareMetricsLine,
  compareReducer,
  compareRunStatus,
  initialCompareState,
  moveIndex,
  orderCards,
  type CardStatus,
  type CompareAction,
  type CompareCard,
  type CompareViewState,
} from "./state";

const zh = (key: TextKey, params?: TextParams) => lookupText("zh-CN", key, params);

const startPayload = (runId: number, n = 3) => ({
  runId,
  text: "hello",
  targetLang: "中文",
  cards: Array.from({ length: n }, (_, index) => ({ index, providerId: `p${index}`, provider: `P${index}`, model: `m${index}` })),
});
const fold = (actions: CompareAction[], from: CompareViewState = initialCompareState) => actions.reduce(compareReducer, from);
const start = (runId: number, n = 3): CompareAction => ({ type: "start", payload: startPayload(runId, n) });
const delta = (runId: number, index: number, text: string): CompareAction => ({ type: "delta", payload: { runId, index, text } });
const done = (runId: number, index: number, more: Record<string, unknown> = {}): CompareAction => ({
  type: "done",
  payload: { runId, index, model: "m", totalMs: 900, firstTokenMs: 120, inputTokens: 10, outputTokens: 4, estimated: false, costUsd: 0.0002, truncated: false, ...more },
});
const error = (runId: number, index: number, message = "HTTP 500"): CompareAction => ({ type: "error", payload: { runId, index, message } });
const notice = (runId: number, message = "no models"): CompareAction => ({ type: "notice", payload: { runId, message } });

const card = (index: number, status: CardStatus = "waiting"): CompareCard => ({
  index,
  providerId: `p${index}`,
  provider: `P${index}`,
  model: `m${index}`,
  text: "",
  status,
  error: null,
  metrics: null,
});

describe("compareReducer", () => {
  const running = fold([start(5), delta(5, 0, "你"), delta(5, 0, "好"), done(5, 1), error(5, 2)]);

  it("streams pieces into their cards and ends the run when every card has ended", () => {
    expect(running.cards.map((c) => [c.status, c.text, c.error])).toEqual([
      ["streaming", "你好", null],
      ["done", "", null],
      ["error", "", "HTTP 500"],
    ]);
    expect(running.status).toBe("running");
    expect(fold([done(5, 0)], running).status).toBe("done");
    expect(running).toMatchObject({ runId: 5, source: "hello", targetLang: "中文", notice: null });
  });

  it.each<[string, CompareAction[]]>([
    ["an older start", [start(4)]],
    ["a delta of another run", [delta(4, 0, "x")]],
    ["a done of another run", [done(6, 0)]],
    ["an error for an unknown card", [error(5, 7)]],
    ["a piece for a finished card", [delta(5, 1, "late"), delta(5, 2, "late")]],
    ["an older notice", [notice(4)]],
    ["a malformed event", [{ type: "delta", payload: null }, { type: "start", payload: { runId: "7" } }]],
  ])("ignores %s", (_, actions) => expect(fold(actions, running)).toBe(running));

  it("restarts on a start of the same or a newer run, and a notice empties the view", () => {
    expect(fold([start(5, 2)], running).cards.map((c) => [c.status, c.text])).toEqual([
      ["waiting", ""],
      ["waiting", ""],
    ]);
    expect(fold([start(9, 1)], running)).toMatchObject({ runId: 9, status: "running" });
    expect(fold([notice(5, "选中的文字读不到")], running)).toEqual({
      ...initialCompareState,
      runId: 5,
      notice: "选中的文字读不到",
    });
  });

  it("a done replaces an error and carries the figures", () => {
    const s = fold([done(5, 2, { truncated: true, costUsd: null })], running);
    expect(s.cards[2]).toMatchObject({ status: "done", metrics: { truncated: true, costUsd: null, totalMs: 900 } });
  });
});

describe("compareRunStatus", () => {
  it.each<[CardStatus[], string]>([
    [[], "idle"],
    [["done", "error"], "done"],
    [["done", "waiting"], "running"],
    [["streaming"], "running"],
  ])("%j → %s", (statuses, status) => expect(compareRunStatus(statuses.map((s, i) => card(i, s)))).toBe(status));
});

describe("compareMetricsLine", () => {
  const metrics = fold([start(1, 1), done(1, 0)]).cards[0].metrics!;
  it.each<[string, Partial<typeof metrics> | null, string | null]>([
    ["no figures yet", null, null],
    ["first token and total", {}, "首字 120ms / 共 900ms · 10 → 4 tokens · $0.0002"],
    ["total only, estimated, unpriced", { firstTokenMs: null, estimated: true, costUsd: null }, "900ms · 10 → 4 tokens（估算） · 无价格信息"],
  ])("%s", (_, more, line) =>
    expect(compareMetricsLine({ ...card(0, "done"), metrics: more ? { ...metrics, ...more } : null }, zh)).toBe(line),
  );
});

describe("moveIndex", () => {
  const list = ["a", "b", "c"];
  it.each<[number, number, string[]]>([
    [0, 2, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
    [1, 2, ["a", "c", "b"]],
  ])("%i → %i", (from, to, moved) => expect(moveIndex(list, from, to)).toEqual(moved));

  it.each([
    [1, 1],
    [0, -1],
    [2, 3],
    [-1, 0],
  ])("returns the same list for %i → %i", (from, to) => expect(moveIndex(list, from, to)).toBe(list));
});

describe("orderCards", () => {
  const indexes = (n: number, order: number[]) => orderCards(Array.from({ length: n }, (_, i) => card(i)), order).map((c) => c.index);
  it.each<[number, number[], number[]]>([
    [3, [], [0, 1, 2]],
    [3, [1, 0], [1, 0, 2]],
    [2, [2, 0, 1], [0, 1]],
    [3, [2, 2, 1], [2, 1, 0]],
    [1, [3, 4], [0]],
  ])("%i cards in order %j → %j", (n, order, shown) => expect(indexes(n, order)).toEqual(shown));

  it("gives the cards themselves back without an order", () => {
    const cards = [card(0)];
    expect(orderCards(cards, [])).toBe(cards);
  });
});
