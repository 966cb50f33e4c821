// The page side of the native events: subscriptions for the page's own window
// or for any window, grouped the way the pages use them.

import { currentWebviewLabel, listen, type ShellEvent, type UnlistenFn } from "./shell";

export type { ShellEvent, UnlistenFn } from "./shell";

/** Events addressed to this page's window (not those for other windows). */
export function listenCurrentWindow<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return listen(event, handler, { kind: "WebviewWindow", label: currentWebviewLabel() });
}

// Registers a group at once; resolves to one function that ends them all.
// When one registration fails the group fails, and those that succeeded are
// ended again so nothing keeps running for a page that got no unsubscribe.
async function group(subscriptions: Promise<UnlistenFn>[]): Promise<UnlistenFn> {
  const settled = await Promise.allSettled(subscriptions);
  const ends = settled.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
  const failed = settled.find((s): s is PromiseRejectedResult => s.status === "rejected");
  if (failed) {
    ends.forEach((end) => end());
    throw failed.reason;
  }
  return () => ends.forEach((end) => end());
}

interface BackFlagged {
  back?: unknown;
}

export interface TranslationHandlers<Start = any, Card = any, Done = any, Failure = any> {
  onStart(payload: Start): void;
  onDelta(requestId: number, text: string): void;
  onCard(requestId: number, payload: Card): void;
  onDone(payload: Done): void;
  onError(payload: Failure): void;
}

/**
 * The translation stream of this window: "main" passes only events whose
 * `back` is exactly false, "back" only those whose `back` is exactly true.
 */
export function listenTranslation(handlers: TranslationHandlers, mode: "main" | "back" = "main"): Promise<UnlistenFn> {
  const wanted = mode === "back";
  const on =
    <T extends BackFlagged>(fn: (payload: T) => void) =>
    (e: ShellEvent<T>) => {
      const p = e.payload;
      if (p !== null && typeof p === "object" && p.back === wanted) fn(p);
    };
  type Delta = BackFlagged & { requestId: number; text: string };
  type Card = BackFlagged & { requestId: number };
  return group([
    listenCurrentWindow("translate://start", on((p) => handlers.onStart(p))),
    listenCurrentWindow("translate://delta", on<Delta>((p) => handlers.onDelta(p.requestId, p.text))),
    listenCurrentWindow("translate://card", on<Card>((p) => handlers.onCard(p.requestId, p))),
    listenCurrentWindow("translate://done", on((p) => handlers.onDone(p))),
    listenCurrentWindow("translate://error", on((p) => handlers.onError(p))),
  ]);
}

export interface CompareHandlers {
  onStart(payload: any): void;
  onDelta(payload: any): void;
  onDone(payload: any): void;
  onError(payload: any): void;
  onNotice(payload: any): void;
}

/** The comparison stream of this window, unfiltered. */
export function listenCompare(handlers: CompareHandlers): Promise<UnlistenFn> {
  return group([
    listenCurrentWindow("compare://start", (e) => handlers.onStart(e.payload)),
    listenCurrentWindow("compare://delta", (e) => handlers.onDelta(e.payload)),
    listenCurrentWindow("compare://done", (e) => handlers.onDone(e.payload)),
    listenCurrentWindow("compare://error", (e) => handlers.onError(e.payload)),
    listenCurrentWindow("compare://notice", (e) => handlers.onNotice(e.payload)),
  ]);
}

export interface ComposePrefill {
  text: string;
  translation: string;
}

export function listenComposePrefill(handler: (payload: ComposePrefill) => void): Promise<UnlistenFn> {
  return listenCurrentWindow<ComposePrefill>("compose://prefill", (e) => handler(e.payload));
}

/** After every re-registration of the hotkeys; the payload is ignored. */
export function listenHotkeysRegistered(handler: () => void): Promise<UnlistenFn> {
  return listen("hotkeys://registered", () => handler(), { kind: "Any" });
}

/** One of the three settings events, sent to every window after each save. */
export function listenSettingsChange(
  setting: "theme" | "scale" | "locale",
  handler: (value: any) => void,
): Promise<UnlistenFn> {
  return listen(`settings://${setting}`, (e) => handler(e.payload), { kind: "Any" });
}
