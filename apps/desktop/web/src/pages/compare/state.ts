// The comparison window's view of the latest run: the compare:// events
// folded into cards, the run's status, each card's figures, and the user's
// arrangement of the cards.
import type { Translator } from "../../app";

export type CardStatus = "waiting" | "streaming" | "done" | "error";
export type RunStatus = "idle" | "running" | "done";

export interface CompareMetrics {
  runId: number;
  index: number;
  model: string;
  totalMs: number;
  firstTokenMs: number | null;
  inputTokens: number;
  outputTokens: number;
  estimated: boolean;
  costUsd: number | null;
  truncated: boolean;
}

export interface CompareCard {
  index: number;
  providerId: string;
  provider: string;
  model: string;
  text: string;
  status: CardStatus;
  error: string | null;
  metrics: CompareMetrics | null;
}

export interface CompareViewState {
  status: RunStatus;
  runId: number;
  notice: string | null;
  source: string;
  targetLang: string;
  cards: CompareCard[];
}

export const initialCompareState: CompareViewState = Object.freeze({
  status: "idle",
  runId: 0,
  notice: null,
  source: "",
  targetLang: "",
  cards: [],
}) as CompareViewState;

/** Payloads are the events' JSON as it arrived. */
export type CompareAction =
  | { type: "start"; payload: unknown }
  | { type: "delta"; payload: unknown }
  | { type: "done"; payload: unknown }
  | { type: "error"; payload: unknown }
  | { type: "notice"; payload: unknown };

type Fields = Record<string, unknown>;

const fields = (p: unknown): Fields | null => (p !== null && typeof p === "object" ? (p as Fields) : null);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const whole = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : null);
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function readMetrics(p: Fields, runId: number, index: number): CompareMetrics {
  return {
    runId,
    index,
    model: text(p.model),
    totalMs: count(p.totalMs),
    firstTokenMs: typeof p.firstTokenMs === "number" ? p.firstTokenMs : null,
    inputTokens: count(p.inputTokens),
    outputTokens: count(p.outputTokens),
    estimated: p.estimated === true,
    costUsd: typeof p.costUsd === "number" && Number.isFinite(p.costUsd) ? p.costUsd : null,
    truncated: p.truncated === true,
  };
}

function readCards(v: unknown): CompareCard[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((c) => {
    const f = fields(c);
    const index = f ? whole(f.index) : null;
    if (!f || index === null) return [];
    return [
      {
        index,
        providerId: text(f.providerId),
        provider: text(f.provider),
        model: text(f.model),
        text: "",
        status: "waiting" as const,
        error: null,
        metrics: null,
      },
    ];
  });
}

/** "idle" without cards, "done" once every card has ended, else "running". */
export function compareRunStatus(cards: readonly CompareCard[]): RunStatus {
  if (cards.length === 0) return "idle";
  return cards.every((c) => c.status === "done" || c.status === "error") ? "done" : "running";
}

// Applies `change` to the cards with the event's index, for the current run only.
function onCard(state: CompareViewState, p: Fields | null, change: (card: CompareCard, p: Fields) => CompareCard | null): CompareViewState {
  if (!p || whole(p.runId) !== state.runId || state.runId === 0) return state;
  const index = whole(p.index);
  let changed = false;
  const cards = state.cards.map((card) => {
    if (card.index !== index) return card;
    const next = change(card, p);
    if (!next) return card;
    changed = true;
    return next;
  });
  return changed ? { ...state, cards, status: compareRunStatus(cards) } : state;
}

export function compareReducer(state: CompareViewState, action: CompareAction): CompareViewState {
  const p = fields(action.payload);
  switch (action.type) {
    case "start": {
      const runId = p ? whole(p.runId) : null;
      if (!p || runId === null || runId < state.runId) return state;
      return {
        status: "running",
        runId,
        notice: null,
        source: text(p.text),
        targetLang: text(p.targetLang),
        cards: readCards(p.cards),
      };
    }
    case "delta":
      return onCard(state, p, (card, q) =>
        card.status === "done" || card.status === "error" || typeof q.text !== "string"
          ? null
          : { ...card, status: "streaming", text: card.text + q.text },
      );
    case "done":
      return onCard(state, p, (card, q) => ({ ...card, status: "done", metrics: readMetrics(q, state.runId, card.index) }));
    case "error":
      return onCard(state, p, (card, q) => ({ ...card, status: "error", error: text(q.message) }));
    case "notice": {
      const runId = p ? whole(p.runId) : null;
      if (!p || runId === null || runId < state.runId) return state;
      return { ...initialCompareState, runId, notice: text(p.message) };
    }
  }
}

/** Latency, tokens and cost of a finished card; null before it has figures. */
export function compareMetricsLine(card: CompareCard, t: Translator): string | null {
  const m = card.metrics;
  if (!m) return null;
  const latency =
    m.firstTokenMs === null
      ? t("panel.latencyTotal", { total: m.totalMs })
      : t("panel.latency", { first: m.firstTokenMs, total: m.totalMs });
  const tokens = t("panel.tokens", {
    input: m.inputTokens,
    output: m.outputTokens,
    estimated: m.estimated ? t("panel.estimated") : "",
  });
  const cost = m.costUsd === null ? t("panel.noPrice") : `$${m.costUsd.toFixed(4)}`;
  return [latency, tokens, cost].join(" · ");
}

/** The list with the element at `from` moved to `to`; the same list when nothing moves. */
export function moveIndex<T>(list: readonly T[], from: number, to: number): readonly T[] {
  const inside = (i: number) => Number.isInteger(i) && i >= 0 && i < list.length;
  if (from === to || !inside(from) || !inside(to)) return list;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/**
 * The cards in the user's order: those the order names first (each once),
 * then the rest as they came. The order holds candidate positions, so it
 * carries over to later runs of any size.
 */
export function orderCards(cards: readonly CompareCard[], userOrder: readonly number[]): readonly CompareCard[] {
  if (userOrder.length === 0) return cards;
  const placed = new Set<CompareCard>();
  const seen = new Set<number>();
  const shown: CompareCard[] = [];
  for (const index of userOrder) {
    if (seen.has(index)) continue;
    seen.add(index);
    const card = cards.find((c) => c.index === index && !placed.has(c));
    if (card) {
      placed.add(card);
      shown.push(card);
    }
  }
  for (const card of cards) if (!placed.has(card)) shown.push(card);
  return shown;
}
