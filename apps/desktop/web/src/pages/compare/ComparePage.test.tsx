// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell } from "../../app/testing/fake-shell";
import { byText, click, key, render, settle, type Rendered } from "../../app/testing/render";
import { cardDragType, ComparePage } from "./ComparePage";

let shell: FakeShell;
let page: Rendered;
let settings: Record<string, unknown>;

const picks = [
  { providerId: "deepseek", model: "deepseek-chat", count: 3 },
  { providerId: "openai", model: "gpt-4o-mini", count: 1 },
];

beforeEach(async () => {
  settings = { compareHotkey: "Alt+P" };
  shell = new FakeShell("compare").install();
  shell.replies.set("get_settings", () => settings);
  shell.replies.set("compare_picks", () => picks);
  shell.replies.set("record_compare_pick", (a) => [{ providerId: a.providerId, model: a.model, count: 4 }, ...picks]);
  for (const c of ["copy_text", "cancel_translation", "hide_compare"]) shell.replies.set(c, () => null);
  page = render(ComparePage);
  await settle();
});

afterEach(() => page.unmount());

const text = () => page.container.textContent ?? "";
const sent = (command: string) => shell.commands(command).map((c) => c.args);
const shownCards = () => [...page.container.querySelectorAll("[data-card]")].map((c) => c.getAttribute("data-card"));
const cardEl = (index: number) => page.container.querySelector(`[data-card="${index}"]`)!;
const inCard = (index: number, label: string) =>
  [...cardEl(index).querySelectorAll("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
const empty = () => page.container.querySelector("[data-empty]")?.textContent ?? null;

async function emit(event: string, payload: Record<string, unknown>) {
  await act(async () => shell.emit(`compare://${event}`, payload, "compare"));
  await settle();
}
const start = (runId: number, n: number) =>
  emit("start", {
    runId,
    text: "hello world",
    targetLang: "中文",
    cards: [
      { index: 0, providerId: "openai", provider: "OpenAI", model: "gpt-4o-mini" },
      { index: 1, providerId: "deepseek", provider: "DeepSeek", model: "deepseek-chat" },
      { index: 2, providerId: "custom", provider: "自定义端点", model: "local" },
    ].slice(0, n),
  });

// Drags the item at `from` onto the one at `to`; what the drag carried, by type.
async function drag(from: number, to: number): Promise<Map<string, string>> {
  const items = () => [...page.container.querySelectorAll("li")];
  const carried = new Map<string, string>();
  const dataTransfer = {
    setData: (type: string, value: string) => void carried.set(type, value),
    effectAllowed: "uninitialized",
    dropEffect: "none",
  };
  const fire = (el: Element, type: string) => {
    const event = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, "dataTransfer", { value: dataTransfer });
    el.dispatchEvent(event);
  };
  await act(async () => {
    fire(items()[from], "dragstart");
  });
  await act(async () => {
    fire(items()[to], "dragover");
    fire(items()[to], "drop");
    fire(items()[from], "dragend");
  });
  return carried;
}

describe("ComparePage", () => {
  it("before any run shows the title, the hotkey hint and the key notice, and the most picked model", () => {
    expect(text()).toContain("多模型对比");
    expect(text()).toContain("等待选中文本…");
    expect(empty()).toBe("选中一段文字后按 Alt+P，同一段内容会同时发给多个模型。还需要在设置里为至少两个供应商填好 API Key。");
    expect(page.container.querySelector("[data-top-pick]")!.textContent).toBe("最常选：deepseek · deepseek-chat（3 次）");
  });

  it("shows only the key notice without a compare hotkey, and reads the hotkey again on focus", async () => {
    settings = { compareHotkey: "" };
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(empty()).toBe("还需要在设置里为至少两个供应商填好 API Key。");
    settings = { compareHotkey: "Ctrl+Shift+K" };
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(empty()).toContain("Ctrl+Shift+K");
  });

  it("streams cards independently, with figures, truncation and an error", async () => {
    await start(1, 3);
    expect(text()).toContain("3 个模型 · 目标语言 中文");
    expect(text()).toContain("hello world");
    expect(text()).toContain("拖动卡片可以调整顺序，或用卡片上的 ◀ ▶ 按钮移动");
    expect(cardEl(0).textContent).toContain("等待…");
    await emit("delta", { runId: 1, index: 0, text: "你好" });
    await emit("delta", { runId: 1, index: 1, text: "世界" });
    await emit("done", { runId: 1, index: 1, model: "deepseek-chat", totalMs: 800, firstTokenMs: null, inputTokens: 5, outputTokens: 2, estimated: false, costUsd: 0.0001, truncated: true });
    await emit("error", { runId: 1, index: 2, message: "HTTP 500: overloaded" });
    expect(cardEl(1).querySelector("[data-metrics]")!.textContent).toBe("800ms · 5 → 2 tokens · $0.0001");
    expect(cardEl(1).textContent).toContain("译文可能不完整");
    expect(cardEl(2).querySelector("[role=alert]")!.textContent).toBe("HTTP 500: overloaded");
    expect(inCard(2, "复制这一版")).toBeUndefined();
    await click(inCard(0, "复制这一版"));
    expect(sent("copy_text")).toEqual([{ text: "你好" }]);
    await emit("delta", { runId: 0, index: 0, text: "stale" });
    expect(cardEl(0).querySelector("[data-text]")!.textContent).toBe("你好");
  });

  it("keeps the user's order across runs, moving by buttons and by drag and drop", async () => {
    await start(1, 3);
    await click(inCard(0, "把这张卡片左移"));
    expect(shownCards()).toEqual(["0", "1", "2"]);
    await click(inCard(0, "把这张卡片右移"));
    expect(shownCards()).toEqual(["1", "0", "2"]);
    // The drag carries the card, without which WebKitGTK would not start it.
    expect(await drag(0, 2)).toEqual(new Map([[cardDragType, "1"]]));
    expect(shownCards()).toEqual(["0", "2", "1"]);
    await drag(1, 1);
    expect(shownCards()).toEqual(["0", "2", "1"]);
    await start(2, 2);
    expect(shownCards()).toEqual(["0", "1"]);
    await start(3, 3);
    expect(shownCards()).toEqual(["0", "2", "1"]);
  });

  it("with one card shows no reorder hint and the arrows do nothing", async () => {
    await start(1, 1);
    expect(text()).not.toContain("拖动卡片");
    await click(inCard(0, "把这张卡片右移"));
    expect(shownCards()).toEqual(["0"]);
  });

  it("records a pick, marks the card, and clears the mark on the next start or notice", async () => {
    await start(1, 2);
    await click(inCard(1, "选它"));
    expect(sent("record_compare_pick")).toEqual([{ providerId: "deepseek", model: "deepseek-chat" }]);
    expect(inCard(1, "已选为最佳")!.className).toContain("text-success");
    expect(page.container.querySelector("[data-top-pick]")!.textContent).toBe("最常选：deepseek · deepseek-chat（4 次）");
    await start(0, 2); // older: ignored, but the mark goes
    expect(inCard(1, "选它")).toBeDefined();
    expect(shownCards()).toEqual(["0", "1"]);

    shell.replies.set("record_compare_pick", () => Promise.reject("stats unavailable"));
    await click(inCard(0, "选它"));
    expect(inCard(0, "选它")).toBeDefined();
    expect(page.container.querySelector("[data-top-pick]")!.textContent).toContain("4 次");
  });

  it("replaces the run with a newer notice, and ignores an older one", async () => {
    await start(2, 2);
    await emit("notice", { runId: 1, message: "old" });
    expect(shownCards()).toHaveLength(2);
    await emit("notice", { runId: 3, message: "读不到选中的文字" });
    expect(shownCards()).toEqual([]);
    expect(empty()).toBe("选中一段文字后按 Alt+P，同一段内容会同时发给多个模型。读不到选中的文字");
    expect(text()).toContain("等待选中文本…");
  });

  it("Escape cancels and hides; the close button only hides", async () => {
    await key(window, { key: "Escape" });
    expect(shell.calls.filter((c) => ["cancel_translation", "hide_compare"].includes(c.command)).map((c) => c.command)).toEqual([
      "cancel_translation",
      "hide_compare",
    ]);
    await click(byText(page.container, "收起（Esc）"));
    expect(sent("hide_compare")).toHaveLength(2);
    expect(sent("cancel_translation")).toHaveLength(1);
  });
});
