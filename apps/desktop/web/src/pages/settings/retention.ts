// The history retention field's reading: the field's text as a number as a
// whole ("1e3" is 1000 days), a fraction cut off, below 0 kept at 0; blank or
// no number at all is refused rather than read as 0, which would keep
// everything while the user meant something else.
export type RetentionReading = { kind: "days"; value: number } | { kind: "invalid" };

export function parseRetentionText(text: string): RetentionReading {
  const trimmed = text.trim();
  const value = trimmed === "" ? Number.NaN : Number(trimmed);
  if (!Number.isFinite(value)) return { kind: "invalid" };
  return { kind: "days", value: Math.max(Math.trunc(value), 0) };
}
