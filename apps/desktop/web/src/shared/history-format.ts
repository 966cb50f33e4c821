// Text helpers for history rows, favourites and usage figures, shared by the
// history window and the settings page's usage row.
import type { Translator } from "../app/texts";

/** One translation as the history store answers it. */
export interface HistoryRow {
  id: number;
  createdAt: number;
  sourceText: string;
  translatedText: string;
  sourceLang?: string;
  targetLang?: string;
  providerId: string;
  model: string;
  scene: string;
  styleId: string;
  sourceApp: string;
  inputTokens: number;
  outputTokens: number;
  estimated: boolean;
  costUsd: number | null;
}

/** One saved word or sentence. */
export interface Favourite {
  id: number;
  kind: "word" | "sentence" | string;
  text: string;
  translation: string | null;
  targetLang: string | null;
  sourceLang?: string | null;
  createdAt?: number;
}

/** The current local month's usage. */
export interface UsageSummary {
  count: number;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  unpriced: number;
}

/** One local day with usage. */
export interface DailyUsage extends UsageSummary {
  day: string;
}

/** One bar of the usage chart. */
export interface DailyBar {
  day: string;
  label: string;
  count: number;
  costUsd: number;
  unpriced: number;
  ratio: number;
}

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

function dollars(cost: number): string {
  return `$${cost.toFixed(4)}`;
}

// An instant (seconds since the epoch) in local time as "YYYY-MM-DD HH:MM".
export function formatTimestamp(seconds: number): string {
  const d = new Date(seconds * 1000);
  return (
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  );
}

/** The label of the way a translation was started; an unknown scene shows as stored. */
export function sceneLabel(scene: string, t: Translator): string {
  switch (scene) {
    case "selection":
      return t("history.sceneSelection");
    case "silentReplace":
      return t("history.sceneSilentReplace");
    case "compose":
      return t("history.sceneCompose");
    case "compare":
      return t("history.sceneCompare");
    default:
      return scene;
  }
}

/** Provider and model, scene, style, tokens, estimate, cost and app of one row. */
export function historyMetaLine(row: HistoryRow, t: Translator): string {
  const parts = [`${row.providerId} · ${row.model}`, sceneLabel(row.scene, t)];
  if (row.styleId) parts.push(row.styleId);
  parts.push(`${row.inputTokens} → ${row.outputTokens} tokens`);
  if (row.estimated) parts.push(t("history.estimated"));
  parts.push(row.costUsd === null || row.costUsd === undefined ? t("history.unpriced") : dollars(row.costUsd));
  if (row.sourceApp) parts.push(row.sourceApp);
  return parts.join(" · ");
}

/** This month's usage in one line, or the loading text before the first answer. */
export function usageLine(summary: UsageSummary | null | undefined, t: Translator): string {
  if (!summary) return t("history.loadingUsage");
  const params = {
    count: summary.count,
    input: summary.inputTokens,
    output: summary.outputTokens,
    cost: dollars(summary.costUsd),
  };
  return summary.unpriced > 0
    ? t("history.usageLineUnpriced", { ...params, unpriced: summary.unpriced })
    : t("history.usageLine", params);
}

/**
 * The chart bars of the newest `days` active days in date order. The store's
 * window may reach into one date more than asked; the cut drops it.
 */
export function dailyBars(rows: readonly DailyUsage[], days = 14): DailyBar[] {
  const kept = [...rows]
    .sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0))
    .slice(Math.max(0, rows.length - days));
  const most = kept.reduce((m, r) => Math.max(m, r.count), 0);
  return kept.map((r) => ({
    day: r.day,
    label: r.day.slice(5),
    count: r.count,
    costUsd: r.costUsd,
    unpriced: r.unpriced,
    ratio: most > 0 ? r.count / most : 0,
  }));
}

/** The tooltip of one bar. */
export function dayBarTitle(bar: DailyBar, t: Translator): string {
  const params = { day: bar.day, count: bar.count, cost: dollars(bar.costUsd) };
  return bar.unpriced > 0
    ? t("history.dayBarTitleUnpriced", { ...params, unpriced: bar.unpriced })
    : t("history.dayBarTitle", params);
}

/** Word or sentence, then the target language when there is one. */
export function favoriteMetaLine(favourite: Favourite, t: Translator): string {
  const parts = [favourite.kind === "word" ? t("history.favoriteWord") : t("history.favoriteSentence")];
  if (favourite.targetLang) parts.push(favourite.targetLang);
  return parts.join(" · ");
}
