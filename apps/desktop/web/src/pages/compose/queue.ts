// The compose window's send queue: at most one request of its own in flight
// while the user types, and only the newest text waiting behind it.

export interface ComposeQueue {
  /** A request the queue sent has not ended yet. */
  streaming: boolean;
  /** The newest trimmed text waiting for that request to end. */
  pending: string | null;
}

export interface QueueStep {
  queue: ComposeQueue;
  /** A text to send now. */
  start?: string;
}

export const idleComposeQueue: ComposeQueue = Object.freeze({ streaming: false, pending: null });

/** The user paused on `text`: send it now, or let it wait for the running request. */
export function enqueueComposeText(queue: ComposeQueue, text: string): QueueStep {
  const trimmed = text.trim();
  if (trimmed === "") return { queue: { streaming: queue.streaming, pending: null } };
  if (queue.streaming) return { queue: { streaming: true, pending: trimmed } };
  return { queue: { streaming: true, pending: null }, start: trimmed };
}

/** A request ended: the waiting text goes out, else the queue is idle. */
export function nextComposeText(queue: ComposeQueue): QueueStep {
  if (queue.pending !== null) return { queue: { streaming: true, pending: null }, start: queue.pending };
  return { queue: { streaming: false, pending: null } };
}
