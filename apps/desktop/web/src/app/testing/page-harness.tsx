// Page tests of the settings window and the welcome guide: the native side as
// a fake shell holding the stored settings, and a rendered page with helpers
// to act on it.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { FakeShell, flush } from "./fake-shell";
import { defaultSettings, providerCatalog } from "./native-records";
import type { Settings } from "../../shared/settings-record";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface FakeNative {
  shell: FakeShell;
  stored: Settings;
}

/** A native side that answers every command the settings window sends. */
export function fakeNative(label = "settings", settings: Partial<Settings> = {}): FakeNative {
  const shell = new FakeShell(label).install();
  const native: FakeNative = { shell, stored: { ...defaultSettings(), ...settings } };
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    provider_catalog: () => providerCatalog,
    style_catalog: () => [{ id: "standard", label: "标准", custom: false }],
    get_settings: () => native.stored,
    save_settings: (args) => (native.stored = args.settings as Settings),
    key_status: () => true,
    accessibility_trusted: () => true,
    ocr_permission: () => true,
    app_version: () => "0.1.21",
    autostart_status: () => false,
    hotkey_failures: () => [],
    compare_picks: () => [],
    usage_summary: () => ({ count: 0, inputTokens: 0, outputTokens: 0, costUsd: 0, unpriced: 0 }),
    monthly_spend: () => [],
    set_hotkey_recording: () => null,
    open_onboarding: () => null,
    open_external: () => null,
  };
  for (const [command, reply] of Object.entries(answers)) shell.replies.set(command, reply);
  return native;
}

/** A reply the test settles by hand. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export async function settle(rounds = 5): Promise<void> {
  await act(async () => {
    for (let i = 0; i < rounds; i++) await flush();
  });
}

export interface Rendered {
  host: HTMLElement;
  root: Root;
  $<E extends Element = HTMLElement>(selector: string): E;
  text(): string;
  click(selector: string | Element): Promise<void>;
  choose(selector: string, value: string): Promise<void>;
  unmount(): void;
}

export async function render(element: ReactElement): Promise<Rendered> {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(element));
  await settle();
  const $ = <E extends Element = HTMLElement>(selector: string) => {
    const found = host.querySelector<E>(selector);
    if (!found) throw new Error(`nothing matches ${selector}`);
    return found;
  };
  return {
    host,
    root,
    $,
    text: () => host.textContent ?? "",
    async click(target) {
      const element = typeof target === "string" ? $(target) : target;
      await act(async () => (element as HTMLElement).click());
      await settle();
    },
    async choose(selector, value) {
      const select = $<HTMLSelectElement>(selector);
      await act(async () => {
        select.value = value;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle();
    },
    unmount() {
      act(() => root.unmount());
      host.remove();
    },
  };
}

/** A button found by its visible text. */
export function buttonByText(host: HTMLElement, text: string): HTMLButtonElement {
  const button = [...host.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!button) throw new Error(`no button "${text}"`);
  return button;
}
