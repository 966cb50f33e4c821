// The translate:// event payloads as the view reads them. Events come from
// the native side as JSON; a payload without a usable request id is refused
// (null), any other missing or ill-typed field reads as its empty value.

export type TranslationMode = "selection" | "silentReplace" | "compose" | "ocr";
export type ErrorAction = "retry" | "switch_model" | "open_model_settings" | "check_network" | "use_local_model";
export type Permission = "accessibility" | "screenRecording";

export interface StartPayload {
  requestId: number;
  text: string;
  provider: string;
  model: string;
  targetLang: string;
  wordMode: boolean;
  mode: TranslationMode;
}

export interface WordSense {
  partOfSpeech: string;
  definition: string;
}

export interface WordExample {
  source: string;
  target: string;
}

export interface CardPayload {
  requestId: number;
  word: string;
  phonetic: string | null;
  senses: WordSense[];
  forms: string[];
  examples: WordExample[];
}

export interface DonePayload {
  requestId: number;
  warning: string | null;
  /** The model that answered; null when the payload named none. */
  model: string | null;
  inputTokens: number;
  outputTokens: number;
  estimated: boolean;
  costUsd: number | null;
  firstTokenMs: number | null;
  totalMs: number;
  replaced: boolean;
  /** Pasted where the application shows no text, with nothing to show it went over the selection. */
  pastedUnchecked: boolean;
  offline: boolean;
}

export interface ErrorPayload {
  /** null: a failure that belongs to the request the view shows. */
  requestId: number | null;
  message: string;
  actions: ErrorAction[];
  needsPermission: boolean;
  permission: Permission | null;
  source: string | null;
}

const modes: readonly TranslationMode[] = ["selection", "silentReplace", "compose", "ocr"];
const errorActions: readonly ErrorAction[] = [
  "retry",
  "switch_model",
  "open_model_settings",
  "check_network",
  "use_local_model",
];

type Fields = Record<string, unknown>;

function fields(payload: unknown): Fields | null {
  return payload !== null && typeof payload === "object" && !Array.isArray(payload) ? (payload as Fields) : null;
}

/** A request id: a whole number, not negative. */
export function readRequestId(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : null;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const flag = (v: unknown): boolean => v === true;
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const numberOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function list<T>(v: unknown, read: (item: unknown) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((item) => {
    const got = read(item);
    return got === null ? [] : [got];
  });
}

export function readStart(payload: unknown): StartPayload | null {
  const p = fields(payload);
  const requestId = readRequestId(p?.requestId);
  if (!p || requestId === null) return null;
  return {
    requestId,
    text: text(p.text),
    provider: text(p.provider),
    model: text(p.model),
    targetLang: text(p.targetLang),
    wordMode: flag(p.wordMode),
    mode: modes.includes(p.mode as TranslationMode) ? (p.mode as TranslationMode) : "selection",
  };
}

/** A card needs its word; senses, forms and examples keep their well-formed entries. */
export function readCard(payload: unknown): CardPayload | null {
  const p = fields(payload);
  const requestId = readRequestId(p?.requestId);
  if (!p || requestId === null || typeof p.word !== "string") return null;
  return {
    requestId,
    word: p.word,
    phonetic: textOrNull(p.phonetic),
    senses: list(p.senses, (s) => {
      const f = fields(s);
      return f && typeof f.definition === "string"
        ? { partOfSpeech: text(f.partOfSpeech), definition: f.definition }
        : null;
    }),
    forms: list(p.forms, (f) => (typeof f === "string" ? f : null)),
    examples: list(p.examples, (e) => {
      const f = fields(e);
      return f && typeof f.source === "string" && typeof f.target === "string"
        ? { source: f.source, target: f.target }
        : null;
    }),
  };
}

export function readDone(payload: unknown): DonePayload | null {
  const p = fields(payload);
  const requestId = readRequestId(p?.requestId);
  if (!p || requestId === null) return null;
  return {
    requestId,
    warning: textOrNull(p.warning),
    model: textOrNull(p.model),
    inputTokens: count(p.inputTokens),
    outputTokens: count(p.outputTokens),
    estimated: flag(p.estimated),
    costUsd: numberOrNull(p.costUsd),
    firstTokenMs: numberOrNull(p.firstTokenMs),
    totalMs: count(p.totalMs),
    replaced: flag(p.replaced),
    pastedUnchecked: flag(p.pastedUnchecked),
    offline: flag(p.offline),
  };
}

/** An error's id may be null (or absent); any other non-id refuses the payload. */
export function readError(payload: unknown): ErrorPayload | null {
  const p = fields(payload);
  if (!p) return null;
  const requestId = p.requestId === null || p.requestId === undefined ? null : readRequestId(p.requestId);
  if (requestId === null && p.requestId !== null && p.requestId !== undefined) return null;
  const permission = p.permission === "accessibility" || p.permission === "screenRecording" ? p.permission : null;
  return {
    requestId,
    message: text(p.message),
    actions: list(p.actions, (a) => (errorActions.includes(a as ErrorAction) ? (a as ErrorAction) : null)),
    needsPermission: flag(p.needsPermission),
    permission,
    source: textOrNull(p.source),
  };
}
