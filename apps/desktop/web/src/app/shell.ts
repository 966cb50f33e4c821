// The shell's page-side interface, as the shell injects it before any page
// script runs (window.__KIVO__). Outside the shell (a plain browser, a unit
// test without a fake) it is absent: commands then fail and the page keeps
// its defaults.

export type EventTarget = { kind: "Any" } | { kind: "WebviewWindow"; label: string };

/** What a subscribed page function receives for each event. */
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export interface PageShell {
  metadata: {
    currentWindow: { label: string };
    currentWebview: { windowLabel: string; label: string };
  };
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (arg: never) => unknown, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __KIVO__?: PageShell;
  }
}

/** The attribute that makes an element move its window when pressed. */
export const dragRegionAttribute = "data-kivo-drag-region";

export const notInShellMessage = "not running inside the kivo shell";

function pageShell(): PageShell | undefined {
  return typeof window === "undefined" ? undefined : window.__KIVO__;
}

/** Whether the page runs inside the shell (its page metadata is present). */
export function inShell(): boolean {
  return pageShell()?.metadata !== undefined;
}

/** The label of the page's own web view ("" outside the shell). */
export function currentWebviewLabel(): string {
  return pageShell()?.metadata.currentWebview.label ?? "";
}

/** One command with one JSON argument object; keys holding undefined are not sent. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = pageShell();
  if (!shell) return Promise.reject(notInShellMessage);
  return shell.invoke(command, args) as Promise<T>;
}

/**
 * Subscribes a page function to one event. Resolves, once the shell has
 * registered it, to the function that ends the subscription: it first takes
 * the page function out of the registry (so nothing more reaches it), then
 * tells the shell, without waiting for the answer.
 */
export async function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  target: EventTarget,
): Promise<UnlistenFn> {
  const shell = pageShell();
  if (!shell) throw notInShellMessage;
  const handlerId = shell.transformCallback(handler as (arg: never) => unknown);
  let eventId: unknown;
  try {
    eventId = await shell.invoke("plugin:event|listen", { event, target, handler: handlerId });
  } catch (error) {
    shell.unregisterCallback(handlerId);
    throw error;
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    shell.unregisterCallback(handlerId);
    shell.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

/**
 * For component effects: ends the subscription when the cleanup runs, also
 * when the subscription only resolves after that.
 */
export function subscribeUntilDisposed(subscription: Promise<UnlistenFn>): () => void {
  let disposed = false;
  let unlisten: UnlistenFn | undefined;
  subscription.then(
    (fn) => {
      if (disposed) fn();
      else unlisten = fn;
    },
    () => {},
  );
  return () => {
    disposed = true;
    unlisten?.();
  };
}
