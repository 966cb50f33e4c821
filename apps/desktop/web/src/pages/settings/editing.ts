// The pure side of the custom style and glossary editors: new records, list
// updates by id, the temperature field's reading, the summaries, and the
// terms area that reads back unchanged through the glossary import.
import type { Translator } from "../../app";
import type { CustomStyle } from "../../shared/settings-record";

export interface GlossaryEntry {
  source: string;
  target: string;
}

export interface Glossary {
  id: string;
  name: string;
  sourceLang: string;
  targetLang: string;
  entries: GlossaryEntry[];
}

export function newCustomStyle(now = Date.now()): CustomStyle {
  return { id: `custom-${now.toString(36)}`, label: "", instruction: "", temperature: 0.2, fewShot: [], explain: false };
}

export function newGlossary(now = Date.now()): Glossary {
  return { id: `glossary-${now.toString(36)}`, name: "", sourceLang: "", targetLang: "", entries: [] };
}

/** Every element with item's id replaced in place, or item appended when none has it. */
export function upsertById<T extends { id: string }>(list: readonly T[], item: T): T[] {
  if (!list.some((e) => e.id === item.id)) return [...list, item];
  return list.map((e) => (e.id === item.id ? item : e));
}

export function removeById<T extends { id: string }>(list: readonly T[], id: string): T[] {
  return list.filter((e) => e.id !== id);
}

export const defaultTemperature = 0.2;

/**
 * The temperature field read as a whole number text ("1e-1" is 0.1); blank
 * or not a number is the default 0.2, anything else kept within 0 to 2.
 */
export function parseTemperature(text: string): number {
  const trimmed = text.trim();
  const value = trimmed === "" ? Number.NaN : Number(trimmed);
  if (!Number.isFinite(value)) return defaultTemperature;
  return Math.min(Math.max(value, 0), 2);
}

export function customStyleSummary(style: CustomStyle, t: Translator): string {
  const parts = [t("prefs.presets.summaryTemperature", { value: style.temperature.toFixed(1) })];
  if (style.fewShot.length > 0) parts.push(t("prefs.presets.summaryExamples", { count: style.fewShot.length }));
  if (style.explain) parts.push(t("prefs.presets.summaryExplain"));
  if (style.instruction.trim() === "") parts.push(t("prefs.presets.summaryNoInstruction"));
  return parts.join(t("prefs.listSeparator"));
}

export function glossarySummary(glossary: Glossary, t: Translator): string {
  const side = (lang: string) => (lang.trim() === "" ? t("prefs.glossary.anyLang") : lang.trim());
  return t("prefs.glossary.summary", {
    pair: `${side(glossary.sourceLang)} → ${side(glossary.targetLang)}`,
    count: glossary.entries.length,
  });
}

/** The header the import skips as its first row; it also makes the tab the separator. */
export const termsHeader = "原文\t译文";

function termField(text: string): string {
  return /[\t,"\n\r]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/**
 * The terms area for a glossary being edited: the header line, then one line
 * per entry, source and target joined by a tab. A field holding a tab, comma,
 * quote or line break is quoted (inner quotes doubled), so the import reads
 * every entry back as it was, and an entry that looks like a header is not
 * mistaken for one.
 */
export function glossaryTermsText(entries: readonly GlossaryEntry[]): string {
  if (entries.length === 0) return "";
  return [termsHeader, ...entries.map((e) => `${termField(e.source)}\t${termField(e.target)}`)].join("\n");
}
