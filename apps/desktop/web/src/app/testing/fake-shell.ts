// A stand-in for the shell's page-side interface in unit tests: records every
// invoke, answers from scripted replies, keeps event listeners and delivers
// events by the shell's target rules.
import type { EventTarget, PageShell } from "../shell";

export interface Call {
  command: string;
  args: Record<string, unknown>; // as the page handed it over (undefined keys kept)
}

type Reply = (args: Record<string, unknown>) => unknown;

export class FakeShell implements PageShell {
  metadata: PageShell["metadata"];
  calls: Call[] = [];
  replies = new Map<string, Reply>();
  listeners = new Map<number, { event: string; target: EventTarget; handler: number }>();
  /** When set, listen calls wait for releaseListens(). */
  holdListens = false;
  /** Events whose listen is refused. */
  refuseListen = new Set<string>();
  private callbacks = new Map<number, (arg: never) => unknown>();
  private nextCallback = 1;
  private nextEventId = 1;
  private held: (() => void)[] = [];

  constructor(label = "panel") {
    this.metadata = { currentWindow: { label }, currentWebview: { windowLabel: label, label } };
  }

  install(): this {
    window.__KIVO__ = this;
    return this;
  }

  transformCallback(fn: (arg: never) => unknown): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ command, args: { ...args } });
    if (command === "plugin:event|listen") {
      const event = args.event as string;
      if (this.refuseListen.has(event)) return Promise.reject(`listen ${event} refused`);
      const register = () => {
        const id = this.nextEventId++;
        this.listeners.set(id, { event, target: args.target as EventTarget, handler: args.handler as number });
        return id;
      };
      if (!this.holdListens) return Promise.resolve(register());
      return new Promise((resolve) => this.held.push(() => resolve(register())));
    }
    if (command === "plugin:event|unlisten") {
      this.listeners.delete(args.eventId as number);
      return Promise.resolve(null);
    }
    const reply = this.replies.get(command);
    if (!reply) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(reply(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  releaseListens(): void {
    const held = this.held;
    this.held = [];
    held.forEach((go) => go());
  }

  /** Delivers like the shell: to = a window label, or undefined for every window. */
  emit(event: string, payload: unknown, to?: string): void {
    for (const [id, l] of this.listeners) {
      if (l.event !== event) continue;
      const reaches = to === undefined || l.target.kind === "Any" || l.target.label === to;
      if (!reaches) continue;
      const fn = this.callbacks.get(l.handler);
      fn?.({ event, id, payload } as never);
    }
  }

  commands(name: string): Call[] {
    return this.calls.filter((c) => c.command === name);
  }
}

export function flush(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
