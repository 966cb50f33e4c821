// Renders a component into a fresh element of the jsdom document for page
// tests, and the few DOM steps those tests take, each inside act().
import { act, createElement, type ComponentType, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flush } from "./fake-shell";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  unmount(): void;
}

export function render(element: ReactElement | ComponentType): Rendered {
  const container = document.createElement("div");
  document.body.append(container);
  let root: Root | undefined;
  act(() => {
    root = createRoot(container);
    root.render(typeof element === "function" ? createElement(element) : element);
  });
  return {
    container,
    unmount() {
      act(() => root?.unmount());
      container.remove();
    },
  };
}

/** Lets pending replies and effects settle. */
export async function settle(): Promise<void> {
  await act(async () => {
    await flush();
    await flush();
  });
}

/** The button (or other element) whose text is exactly `text`. */
export function byText(container: ParentNode, text: string, selector = "button"): HTMLElement | undefined {
  return [...container.querySelectorAll<HTMLElement>(selector)].find((e) => e.textContent === text);
}

export async function click(element: Element | undefined): Promise<void> {
  if (!element) throw new Error("nothing to click");
  await act(async () => {
    (element as HTMLElement).click();
    await flush();
  });
}

export async function key(target: EventTarget, init: KeyboardEventInit, type = "keydown"): Promise<KeyboardEvent> {
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  await act(async () => {
    target.dispatchEvent(event);
    await flush();
  });
  return event;
}

/** Sets a text field's value the way typing does, so React sees the change. */
export async function type(field: HTMLTextAreaElement | HTMLInputElement, value: string): Promise<void> {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await flush();
  });
}

/** Chooses an option of a select by value. */
export async function choose(select: HTMLSelectElement, value: string): Promise<void> {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await flush();
  });
}
