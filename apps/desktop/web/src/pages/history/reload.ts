// The history window's one loading step: seven store and settings reads in a
// fixed order, each answer stored as it arrives, plus the small pure pieces
// the window draws from them.
import { errorText, ipcClient } from "../../app";
import type { DailyUsage, Favourite, HistoryRow, UsageSummary } from "../../shared/history-format";

export const searchDebounceMs = 250;
export const listLimit = 100;
export const chartDays = 14;

export interface HistorySearch {
  query: string;
  sourceApp: string;
  model: string;
}

export interface Facets {
  apps: string[];
  models: string[];
}

/** What a reload stores; each answer is one member. */
export interface HistoryAnswers {
  rows: HistoryRow[];
  starred: boolean[];
  usage: UsageSummary;
  daily: DailyUsage[];
  favourites: Favourite[];
  facets: Facets;
  privacyMode: boolean;
}

export interface ReloadSink {
  /** Stores one answer; called in the order of the reads. */
  store<K extends keyof HistoryAnswers>(key: K, value: HistoryAnswers[K]): void;
  /** Called once at the end: null when every read succeeded, else the failure's text. */
  finish(failure: string | null): void;
}

const list = <T>(reply: unknown): T[] => (Array.isArray(reply) ? (reply as T[]) : []);
const strings = (reply: unknown): string[] => list<unknown>(reply).filter((s): s is string => typeof s === "string");

function readFacets(reply: unknown): Facets {
  const r = (reply ?? {}) as Record<string, unknown>;
  return { apps: strings(r.apps), models: strings(r.models) };
}

/**
 * Runs one reload. Reloads overlap (typing, focus, an action's follow-up);
 * `isNewest` tells whether a later one has started since, and from then on
 * this one stores nothing and reports nothing, so a slow earlier search never
 * replaces what a newer one put on screen.
 */
export async function runHistoryReload(search: HistorySearch, isNewest: () => boolean, sink: ReloadSink): Promise<void> {
  const stale = Symbol("stale");
  const keep = <K extends keyof HistoryAnswers>(key: K, value: HistoryAnswers[K]) => {
    if (!isNewest()) throw stale;
    sink.store(key, value);
    return value;
  };
  try {
    const rows = keep("rows", list<HistoryRow>(await ipcClient.historyQuery({ ...search }, listLimit, 0)));
    const flags = await ipcClient.favoritesStatus(rows.map((r) => r.sourceText));
    keep("starred", list<unknown>(flags).map((f) => f === true));
    keep("usage", (await ipcClient.usageSummary()) as UsageSummary);
    keep("daily", list<DailyUsage>(await ipcClient.usageDaily(chartDays)));
    keep("favourites", list<Favourite>(await ipcClient.favoritesList(listLimit, 0)));
    keep("facets", readFacets(await ipcClient.historyFacets()));
    const settings = (await ipcClient.getSettings()) as { privacyMode?: unknown } | null;
    keep("privacyMode", settings?.privacyMode === true);
  } catch (error) {
    if (error !== stale && isNewest()) sink.finish(errorText(error));
    return;
  }
  sink.finish(null);
}

/**
 * The star flags for freshly loaded rows until their own flags arrive: a
 * row keeps the flag its source text had on screen, so no star belongs to a
 * row it was not read for.
 */
export function carryStars(shownRows: readonly HistoryRow[], shownFlags: readonly boolean[], rows: readonly HistoryRow[]): boolean[] {
  const flags = new Map<string, boolean>();
  shownRows.forEach((r, i) => flags.set(r.sourceText, shownFlags[i] === true));
  return rows.map((r) => flags.get(r.sourceText) ?? false);
}

/** The bar's height in pixels: the busiest day 36, never below 2. */
export function barHeight(ratio: number): number {
  return Math.max(2, Math.round(ratio * 36));
}
