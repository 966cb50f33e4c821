// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../app/testing/fake-shell";
import { deferred } from "../../app/testing/page-harness";
import { byText, render, type Rendered } from "../../app/testing/render";
import type { HistoryRow } from "../../shared/history-format";
import { HistoryPage } from "./HistoryPage";
import { barHeight, carryStars } from "./reload";

let shell: FakeShell;
let page: Rendered;

const row = (id: number, sourceText: string, translatedText: string, more: Partial<HistoryRow> = {}): HistoryRow => ({
  id,
  createdAt: new Date(2024, 4, 6, 9, 5).getTime() / 1000,
  sourceText,
  translatedText,
  providerId: "openai",
  model: "gpt-4o-mini",
  scene: "selection",
  styleId: "",
  sourceApp: "firefox",
  inputTokens: 10,
  outputTokens: 4,
  estimated: false,
  costUsd: null,
  ...more,
});

const rows = [row(2, "good morning", "早上好"), row(1, "thanks", "谢谢")];
const readOrder = [
  "history_query",
  "favorites_status",
  "usage_summary",
  "usage_daily",
  "favorites_list",
  "history_facets",
  "get_settings",
];

// Timers are fake; answers are promises, settled between timer steps.
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const calls = () => shell.calls.filter((c) => !c.command.startsWith("plugin:"));
const sent = (command: string) => shell.commands(command).map((c) => c.args);
const text = () => page.container.textContent ?? "";
const button = (label: string, within: ParentNode = page.container) => byText(within, label)!;
const rowItem = (id: number) => page.container.querySelector(`[data-row="${id}"]`)!;
const status = () => page.container.querySelector("[role=status]")?.textContent ?? null;

async function typeSearch(value: string) {
  const field = page.container.querySelector<HTMLInputElement>("input[type=search]")!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function click(element: Element) {
  await act(async () => (element as HTMLElement).click());
  await advance();
}

beforeEach(async () => {
  vi.useFakeTimers();
  shell = new FakeShell("history").install();
  shell.replies.set("history_query", () => rows);
  shell.replies.set("favorites_status", (a) => (a.texts as string[]).map((t) => t === "thanks"));
  shell.replies.set("usage_summary", () => ({ count: 7, inputTokens: 700, outputTokens: 90, costUsd: 0.0123, unpriced: 1 }));
  shell.replies.set("usage_daily", () => [
    { day: "2024-05-06", count: 4, inputTokens: 0, outputTokens: 0, costUsd: 0.01, unpriced: 0 },
    { day: "2024-05-05", count: 2, inputTokens: 0, outputTokens: 0, costUsd: 0, unpriced: 1 },
  ]);
  shell.replies.set("favorites_list", () => [
    { id: 5, kind: "word", text: "serendipity", translation: "机缘巧合", targetLang: "zh-CN" },
    { id: 6, kind: "sentence", text: "see you", translation: null, targetLang: null },
  ]);
  shell.replies.set("history_facets", () => ({ apps: ["firefox", "gedit"], models: ["gpt-4o-mini"] }));
  shell.replies.set("get_settings", () => ({ privacyMode: true }));
  for (const c of ["copy_text", "open_compose_with", "history_delete", "favorite_remove"]) shell.replies.set(c, () => null);
  shell.replies.set("favorite_toggle", () => true);
  shell.replies.set("history_clear", () => 3);
  page = render(HistoryPage);
  await advance();
});

afterEach(() => {
  page.unmount();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("HistoryPage loading", () => {
  it("loads 250 ms after opening, reading in order, and shows the rows, chart and tabs", async () => {
    expect(text()).toContain("正在读取本月用量…");
    expect(text()).toContain("还没有记录。翻译过的内容会出现在这里。");
    await advance(249);
    expect(calls()).toEqual([]);
    await advance(1);
    expect(calls().map((c) => c.command)).toEqual(readOrder);
    expect(sent("history_query")).toEqual([{ filter: { query: "", sourceApp: "", model: "" }, limit: 100, offset: 0 }]);
    expect(sent("favorites_status")).toEqual([{ texts: ["good morning", "thanks"] }]);
    expect(sent("usage_daily")).toEqual([{ days: 14 }]);
    expect(sent("favorites_list")).toEqual([{ limit: 100, offset: 0 }]);

    expect(page.container.querySelector("[data-usage]")!.textContent).toBe(
      "本月 7 次 · 700 → 90 tokens · $0.0123（另有 1 条未计价）",
    );
    const bars = [...page.container.querySelectorAll<HTMLElement>("[data-chart] > div")];
    expect(bars.map((b) => [b.title, (b.firstChild as HTMLElement).style.height, b.textContent])).toEqual([
      ["2024-05-05 · 2 次 · $0.0000（1 条未计价）", "18px", "05-05"],
      ["2024-05-06 · 4 次 · $0.0100", "36px", "05-06"],
    ]);
    expect(rowItem(2).textContent).toContain("2024-05-06 09:05");
    expect(rowItem(2).textContent).toContain("openai · gpt-4o-mini · 划词 · 10 → 4 tokens · 未计价 · firefox");
    expect(button("☆ 收藏", rowItem(2))).toBeDefined();
    expect(button("★ 已收藏", rowItem(1)).className).toContain("text-success");
    expect(button("收藏 2")).toBeDefined();
    expect([...page.container.querySelectorAll("select")].map((s) => [...s.options].map((o) => o.value))).toEqual([
      ["", "firefox", "gedit"],
      ["", "gpt-4o-mini"],
    ]);
    expect(page.container.querySelector("[data-privacy-notice]")).not.toBeNull();
    expect(status()).toBeNull();

    await click(button("收藏 2"));
    expect(page.container.querySelector("[data-privacy-notice]")).toBeNull();
    expect(page.container.querySelector("input[type=search]")).toBeNull();
    expect(text()).toContain("单词 · zh-CN");
    expect(calls()).toHaveLength(readOrder.length);
  });

  it("makes one reload for five quick keys, sending the search as typed", async () => {
    await advance(250);
    shell.calls = [];
    for (const typed of ["1", "10", "10%", "10%_", "10%_\\"]) {
      await typeSearch(typed);
      await advance(100);
    }
    await advance(149);
    expect(sent("history_query")).toEqual([]);
    await advance(1);
    expect(sent("history_query").map((a) => a.filter)).toEqual([{ query: "10%_\\", sourceApp: "", model: "" }]);
  });

  it("reloads at once when the window gains focus, and the filters go through the delay", async () => {
    await advance(250);
    shell.calls = [];
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await advance();
    expect(sent("history_query")).toHaveLength(1);
    const apps = page.container.querySelector<HTMLSelectElement>("select")!;
    await act(async () => {
      apps.value = "gedit";
      apps.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await advance(250);
    expect(sent("history_query").map((a) => a.filter)).toEqual([
      { query: "", sourceApp: "", model: "" },
      { query: "", sourceApp: "gedit", model: "" },
    ]);
  });

  it("keeps the newest reload's rows and stars when an earlier one answers later", async () => {
    await advance(250);
    const slow = deferred<HistoryRow[]>();
    shell.replies.set("history_query", () => slow.promise);
    await typeSearch("good");
    await advance(250); // the slow search is out
    shell.replies.set("history_query", () => [row(1, "thanks", "谢谢")]);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await advance();
    expect(page.container.querySelectorAll("[data-row]")).toHaveLength(1);
    slow.resolve([row(9, "good night", "晚安"), row(1, "thanks", "谢谢")]);
    await advance();
    expect([...page.container.querySelectorAll("[data-row]")].map((e) => e.getAttribute("data-row"))).toEqual(["1"]);
    expect(button("★ 已收藏", rowItem(1))).toBeDefined();
    // The slow one stopped reading after its late answer.
    expect(sent("favorites_status").at(-1)).toEqual({ texts: ["thanks"] });
  });

  it("shows a failing store on the status line and keeps what was on screen", async () => {
    await advance(250);
    shell.replies.set("usage_summary", () => {
      throw "history store unavailable: disk I/O error";
    });
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await advance();
    expect(status()).toBe("历史不可用：history store unavailable: disk I/O error");
    expect(page.container.querySelectorAll("[data-row]")).toHaveLength(2);
    expect(calls().at(-1)!.command).toBe("usage_summary");
  });

  it.each<[string, string, string]>([
    ["a search of only spaces", "   ", "还没有记录。翻译过的内容会出现在这里。"],
    ["a search with text", "zzz", "没有匹配的记录。"],
  ])("empty result for %s", async (_, query, empty) => {
    shell.replies.set("history_query", () => []);
    await typeSearch(query);
    await advance(250);
    expect(sent("history_query").at(-1)!.filter).toEqual({ query, sourceApp: "", model: "" });
    expect(text()).toContain(empty);
  });
});

describe("HistoryPage actions", () => {
  beforeEach(async () => {
    await advance(250);
    shell.calls = [];
  });

  it.each<[string, number, string, Record<string, unknown>]>([
    ["复制", 2, "copy_text", { text: "早上好" }],
    ["再次编辑", 2, "open_compose_with", { text: "good morning", translation: "早上好" }],
  ])("%s sends %s", async (label, id, command, args) => {
    await click(button(label, rowItem(id)));
    expect(sent(command)).toEqual([args]);
    expect(sent("history_query")).toEqual([]);
  });

  it("stars a row, says so until the reload that follows succeeds; a refused star shows its text", async () => {
    const query = deferred<HistoryRow[]>();
    shell.replies.set("history_query", () => query.promise);
    await click(button("☆ 收藏", rowItem(2)));
    expect(sent("favorite_toggle")).toEqual([{ text: "good morning", translation: "早上好" }]);
    expect(status()).toBe("已收藏");
    query.resolve(rows);
    await advance();
    expect(calls().map((c) => c.command)).toEqual(["favorite_toggle", ...readOrder]);
    expect(status()).toBeNull();
    shell.replies.set("favorite_toggle", () => {
      throw "favourites unavailable";
    });
    await click(button("☆ 收藏", rowItem(2)));
    expect(status()).toBe("favourites unavailable");
  });

  it("clears after the confirmation, and sends nothing when it is declined", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await click(button("清空历史"));
    expect(confirm).toHaveBeenCalledWith("确定清空全部翻译历史？收藏不受影响。");
    expect(calls()).toEqual([]);
    confirm.mockReturnValue(true);
    shell.replies.set("usage_summary", () => Promise.reject("busy"));
    await click(button("清空历史"));
    expect(calls().map((c) => c.command)).toEqual(["history_clear", "history_query", "favorites_status", "usage_summary"]);
    expect(status()).toBe("历史不可用：busy");
  });

  it("deletes without asking and reloads; a failed delete shows nothing and skips the reload", async () => {
    const confirm = vi.spyOn(window, "confirm");
    await click(button("删除", rowItem(1)));
    expect(sent("history_delete")).toEqual([{ id: 1 }]);
    expect(sent("history_query")).toHaveLength(1);
    expect(confirm).not.toHaveBeenCalled();
    shell.replies.set("history_delete", () => Promise.reject("gone"));
    await click(button("删除", rowItem(1)));
    expect(sent("history_query")).toHaveLength(1);
    expect(status()).toBeNull();
  });

  it("copies a favourite's translation, else its text, and removes it", async () => {
    await click(button("收藏 2"));
    const items = [...page.container.querySelectorAll("[data-favourite]")];
    await click(button("复制", items[0]));
    await click(button("复制", items[1]));
    expect(sent("copy_text")).toEqual([{ text: "机缘巧合" }, { text: "see you" }]);
    await click(button("移除", items[1]));
    expect(sent("favorite_remove")).toEqual([{ id: 6 }]);
    expect(sent("history_query")).toHaveLength(1);
    shell.replies.set("favorite_remove", () => Promise.reject("favourites unavailable"));
    await click(button("移除", items[0]));
    expect(status()).toBe("favourites unavailable");
  });

  it("shows texts from the store as text, never markup", async () => {
    shell.replies.set("history_query", () => [row(3, "<b>x</b>", "<img src=x onerror=alert(1)>")]);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await advance();
    expect(rowItem(3).querySelector("img, b")).toBeNull();
    expect(rowItem(3).textContent).toContain("<img src=x onerror=alert(1)>");
  });
});

describe("history pieces", () => {
  it.each<[string, [string, boolean][], string[], boolean[]]>([
    ["same rows keep their flags", [["a", true], ["b", false]], ["a", "b"], [true, false]],
    ["flags follow the text, not the position", [["a", true], ["b", false]], ["c", "b", "a"], [false, false, true]],
    ["nothing shown yet", [], ["a"], [false]],
  ])("carryStars: %s", (_, shown, next, flags) => {
    const shownRows = shown.map(([s], i) => row(i, s, s));
    expect(carryStars(shownRows, shown.map(([, f]) => f), next.map((s, i) => row(i, s, s)))).toEqual(flags);
  });

  it.each([
    [0, 2],
    [0.01, 2],
    [0.5, 18],
    [1, 36],
  ])("barHeight(%d) = %d", (ratio, px) => expect(barHeight(ratio)).toBe(px));
});
