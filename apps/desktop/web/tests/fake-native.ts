// The shell's page-side interface for pages opened in Chromium, as a script
// that runs before the page's own: it answers commands from a small native
// state (window.__native) and records every call (window.__calls); the test
// sends events to the page's subscriptions with window.__emit(event, payload).
// Written as text so that nothing the test compiler adds reaches the page.
import { defaultSettings, providerCatalog } from "../src/app/testing/native-records";

export interface FakeNativeOptions {
  label: string;
  settings?: Record<string, unknown>;
  /** command → JSON reply, or {error: text} for a refusal. */
  replies?: Record<string, unknown>;
}

export function fakeNativeScript({ label, settings = {}, replies = {} }: FakeNativeOptions): string {
  const state = {
    // The interface in Chinese whatever the browser prefers, unless the test says.
    settings: { ...defaultSettings(), locale: "zh-CN", ...settings },
    replies: {
      provider_catalog: providerCatalog,
      style_catalog: [{ id: "standard", label: "标准", custom: false }],
      key_status: true,
      accessibility_trusted: true,
      ocr_permission: true,
      app_version: "0.1.21",
      autostart_status: false,
      hotkey_failures: [],
      compare_picks: [],
      glossary_list: [],
      usage_summary: { count: 0, inputTokens: 0, outputTokens: 0, costUsd: 0, unpriced: 0 },
      monthly_spend: [],
      ...replies,
    },
  };
  return `
    window.__native = ${JSON.stringify(state)};
    window.__calls = [];
    const callbacks = new Map();
    const listeners = new Map();
    let nextCallback = 1;
    let nextEvent = 1;
    window.__listening = () => [...listeners.values()].map((l) => l.event);
    window.__emit = (event, payload) => {
      for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
    };
    window.__KIVO__ = {
      metadata: { currentWindow: { label: ${JSON.stringify(label)} }, currentWebview: { windowLabel: ${JSON.stringify(label)}, label: ${JSON.stringify(label)} } },
      invoke(command, args) {
        window.__calls.push({ command, args });
        const native = window.__native;
        if (command === "get_settings") return Promise.resolve(native.settings);
        if (command === "save_settings") {
          if (native.replies.save_settings && native.replies.save_settings.error) return Promise.reject(native.replies.save_settings.error);
          native.settings = args.settings;
          return Promise.resolve(native.settings);
        }
        if (command === "plugin:event|listen") {
          const id = nextEvent++;
          listeners.set(id, { event: args.event, handler: args.handler });
          return Promise.resolve(id);
        }
        if (command === "plugin:event|unlisten") {
          listeners.delete(args.eventId);
          return Promise.resolve(null);
        }
        if (command.startsWith("plugin:")) return Promise.resolve(1);
        const reply = native.replies[command];
        if (reply && typeof reply === "object" && "error" in reply) return Promise.reject(reply.error);
        return Promise.resolve(reply === undefined ? null : reply);
      },
      transformCallback(fn) {
        const id = nextCallback++;
        callbacks.set(id, fn);
        return id;
      },
      unregisterCallback: (id) => callbacks.delete(id),
    };`;
}
