// The quick panel's state as `quick_state` replies it. A reply that is no
// record is refused (null); a missing or ill-typed field reads as empty, and
// a recent entry without an id is left out.

export interface QuickRecentEntry {
  id: number;
  /** One-line previews of the history row's texts. */
  source: string;
  translation: string;
  model: string;
  /** The whole translation; older replies carry only the preview. */
  fullTranslation: string | null;
}

export interface QuickState {
  paused: boolean;
  providerLabel: string;
  model: string;
  recent: QuickRecentEntry[];
}

type Fields = Record<string, unknown>;

const isFields = (v: unknown): v is Fields => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function readQuickState(reply: unknown): QuickState | null {
  if (!isFields(reply)) return null;
  const recent = Array.isArray(reply.recent) ? reply.recent : [];
  return {
    paused: reply.paused === true,
    providerLabel: text(reply.providerLabel),
    model: text(reply.model),
    recent: recent.flatMap((e: unknown) =>
      isFields(e) && typeof e.id === "number" && Number.isFinite(e.id)
        ? [
            {
              id: e.id,
              source: text(e.source),
              translation: text(e.translation),
              model: text(e.model),
              fullTranslation: typeof e.fullTranslation === "string" ? e.fullTranslation : null,
            },
          ]
        : [],
    ),
  };
}

/** What a click on a recent entry copies: the whole translation when the reply carries it. */
export function copiedText(entry: QuickRecentEntry): string {
  return entry.fullTranslation ?? entry.translation;
}
