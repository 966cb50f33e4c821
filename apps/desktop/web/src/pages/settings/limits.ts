// Monthly spending limits as the settings page edits and shows them: the
// limit of a provider, the list with one limit changed, the limit field's
// reading and the line "spent of limit".
import type { TextKey, TextParams } from "../../app";
import type { ProviderLimit } from "../../shared/settings-record";

/** One provider's row of `monthly_spend`. */
export interface SpendRow {
  providerId: string;
  costUsd: number;
}

export function limitFor(limits: readonly ProviderLimit[], providerId: string): number | null {
  return limits.find((l) => l.providerId === providerId)?.limitUsd ?? null;
}

/** The list without the provider's entries, plus its new limit (never below 0) at the end. */
export function withLimit(limits: readonly ProviderLimit[], providerId: string, limit: number | null): ProviderLimit[] {
  const rest = limits.filter((l) => l.providerId !== providerId);
  if (limit !== null && Number.isFinite(limit)) rest.push({ providerId, limitUsd: Math.max(limit, 0) });
  return rest;
}

/** What the limit field holds: blank is no limit; a number, negative raised to 0; anything else is refused. */
export type LimitReading = { kind: "none" } | { kind: "limit"; value: number } | { kind: "invalid" };

/**
 * Reads the field as a number as a whole ("1e3" is 1000, " 12 " is 12);
 * a text with trailing letters ("12abc") is no number and saves nothing.
 */
export function parseLimitText(text: string): LimitReading {
  const trimmed = text.trim();
  if (trimmed === "") return { kind: "none" };
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return { kind: "invalid" };
  return { kind: "limit", value: Math.max(value, 0) };
}

export function spentFor(spend: readonly SpendRow[], providerId: string): number {
  return spend.find((s) => s.providerId === providerId)?.costUsd ?? 0;
}

export function spendLine(
  limit: number | null,
  spent: number,
  t: (key: TextKey, params?: TextParams) => string,
): string {
  const spentText = `$${spent.toFixed(4)}`;
  if (limit === null) return t("prefs.advanced.spentUnlimited", { spent: spentText });
  const limitText = `$${limit.toFixed(2)}`;
  return t(spent >= limit ? "prefs.advanced.spentOver" : "prefs.advanced.spentOf", { spent: spentText, limit: limitText });
}
