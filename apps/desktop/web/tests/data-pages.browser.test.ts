// The compose, history and comparison pages as built and served, in Chromium,
// with the fake page-side interface: real keys in, commands out.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeNativeScript } from "./fake-native";
import { pageServerPath, startPageBench, type PageBench } from "./page-server";

const historyRow = (id: number, sourceText: string, translatedText: string, model: string) => ({
  id,
  createdAt: 1715000000 - id * 60,
  sourceText,
  translatedText,
  providerId: "openai",
  model,
  scene: "selection",
  styleId: "",
  sourceApp: "gedit",
  inputTokens: 10,
  outputTokens: 4,
  estimated: false,
  costUsd: 0.0001,
});

describe.skipIf(!pageServerPath)("compose, history and compare pages in the browser", () => {
  let bench: PageBench;

  beforeAll(async () => {
    bench = await startPageBench();
  });

  afterAll(async () => {
    await bench?.close();
  });

  async function open(label: string, replies: Record<string, unknown>, size: { width: number; height: number }) {
    const page = await bench.browser.newPage({ viewport: size });
    await page.addInitScript({ content: fakeNativeScript({ label, replies }) });
    await page.goto(`${bench.origin}/${label}.html`);
    await page.waitForSelector("#root > main");
    return page;
  }

  const commands = (page: Page, ...names: string[]) =>
    page.evaluate((names) => (window as any).__calls.filter((c: { command: string }) => names.includes(c.command)), names);
  const emit = (page: Page, event: string, payload: Record<string, unknown>) =>
    page.evaluate(([event, payload]) => (window as any).__emit(event, payload), [event, payload] as const);
  const focused = (page: Page) =>
    page.evaluate(() => {
      const e = document.activeElement as HTMLElement;
      return e.tagName === "SELECT" ? `select ${e.title || e.getAttribute("aria-label")}` : e.tagName === "INPUT" ? `input ${(e as HTMLInputElement).type}` : (e.getAttribute("aria-label") ?? e.textContent ?? "");
    });

  it("compose: typed into, the choices reached with Tab, Ctrl+Enter commits, Escape hides", async () => {
    const page = await open("compose", { configured_providers: [{ id: "openai", label: "OpenAI", defaultModel: "gpt-4o-mini" }] }, { width: 640, height: 480 });
    await page.waitForFunction(() => (window as any).__listening().includes("translate://error"));
    expect(await focused(page)).toBe("");
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
    await page.keyboard.type("first line");
    await page.keyboard.press("Enter");
    await page.keyboard.type("second");
    // A busy machine may pause longer than the delay between two keys: then a shorter text went
    // out first, and the whole one waits behind it until its answer ends, so it is ended here.
    const sent = () => commands(page, "compose_translate").then((calls) => calls.map((c: { args: { text: string } }) => c.args.text));
    for (let ended = 0; ; ) {
      await page.waitForFunction((n) => (window as any).__calls.filter((c: { command: string }) => c.command === "compose_translate").length > n, ended);
      const texts = await sent();
      if (texts[texts.length - 1] === "first line\nsecond") break;
      ended = texts.length;
      await emit(page, "translate://done", { back: false, requestId: 0, model: "gpt-4o-mini", inputTokens: 1, outputTokens: 1, estimated: false, costUsd: null, firstTokenMs: null, totalMs: 1 });
    }
    const texts = (await commands(page, "compose_translate")).map((c: { args: { text: string } }) => c.args.text);
    expect(texts.every((t: string) => "first line\nsecond".startsWith(t))).toBe(true);

    await page.evaluate(() => (document.querySelector("select") as HTMLElement).focus());
    const reached = [await focused(page)];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      reached.push(await focused(page));
    }
    expect(reached).toEqual(["select 源语言，默认自动检测", "select 目标语言", "select 用哪个供应商翻译", "select 翻译风格"]);

    const back = { back: false };
    await emit(page, "translate://start", { ...back, requestId: 1, text: "first line\nsecond", provider: "OpenAI", model: "gpt-4o-mini", targetLang: "English", wordMode: false, mode: "compose" });
    await emit(page, "translate://delta", { ...back, requestId: 1, text: "Erste Zeile" });
    await emit(page, "translate://done", { ...back, requestId: 1, model: "gpt-4o-mini", inputTokens: 3, outputTokens: 2, estimated: false, costUsd: null, firstTokenMs: null, totalMs: 40 });
    // As a user would: Ctrl+Enter once the page shows the finished translation, not before it
    // has drawn it.
    await page.waitForFunction(() => (document.querySelector("footer button") as HTMLButtonElement | null)?.disabled === false);
    await page.locator("textarea").focus();
    await page.keyboard.press("Control+Enter");
    await page.getByText("已复制译文").waitFor();
    expect(await page.locator("textarea").inputValue()).toBe("first line\nsecond");
    await page.keyboard.press("Escape");
    expect(await commands(page, "compose_commit", "hide_compose")).toEqual([
      { command: "compose_commit", args: { text: "Erste Zeile", paste: false } },
      { command: "hide_compose", args: {} },
    ]);
    await page.close();
  });

  it("history: one reload for quick keys, filters and row buttons reached with Tab, the confirmation answered", async () => {
    const page = await open(
      "history",
      {
        history_query: [historyRow(1, "good morning", "早上好", "gpt-4o-mini")],
        favorites_status: [false],
        usage_daily: [],
        favorites_list: [],
        history_facets: { apps: ["gedit"], models: ["gpt-4o-mini"] },
        history_clear: 1,
      },
      { width: 760, height: 520 },
    );
    await page.getByText("早上好").waitFor();
    await page.locator("input[type=search]").focus();
    await page.keyboard.type("mor%_", { delay: 30 });
    // The search goes out as typed, once; on a busy machine a slow key may
    // let a shorter text go out before it.
    await page.waitForFunction(() =>
      (window as any).__calls.some((c: { command: string; args: { filter?: { query: string } } }) => c.command === "history_query" && c.args.filter?.query === "mor%_"),
    );
    const queries = (await commands(page, "history_query")).map((c: { args: { filter: { query: string } } }) => c.args.filter.query);
    expect(queries.filter((q: string) => q === "mor%_")).toHaveLength(1);
    expect(queries.every((q: string) => "mor%_".startsWith(q))).toBe(true);

    const reached: string[] = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press("Tab");
      reached.push(await focused(page));
    }
    expect(reached).toEqual(["select 全部来源", "select 全部模型", "☆ 收藏", "复制", "再次编辑", "删除"]);

    page.once("dialog", (d) => void d.dismiss());
    await page.getByRole("button", { name: "清空历史" }).focus();
    await page.keyboard.press("Enter");
    page.once("dialog", (d) => void d.accept());
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => (window as any).__calls.some((c: { command: string }) => c.command === "history_clear"));
    expect((await commands(page, "history_clear")).length).toBe(1);
    await page.close();
  });

  it("compare: ◀ ▶, pick and copy reached with Tab and used with Enter; Escape cancels and hides", async () => {
    const page = await open("compare", { record_compare_pick: [{ providerId: "deepseek", model: "deepseek-chat", count: 1 }] }, { width: 900, height: 420 });
    await page.waitForFunction(() => (window as any).__listening().includes("compare://notice"));
    await emit(page, "compare://start", {
      runId: 1,
      text: "hello",
      targetLang: "中文",
      cards: [
        { index: 0, providerId: "openai", provider: "OpenAI", model: "gpt-4o-mini" },
        { index: 1, providerId: "deepseek", provider: "DeepSeek", model: "deepseek-chat" },
      ],
    });
    await emit(page, "compare://delta", { runId: 1, index: 0, text: "你好" });
    await emit(page, "compare://delta", { runId: 1, index: 1, text: "您好" });
    await page.getByText("您好").waitFor();
    await page.getByRole("button", { name: "收起（Esc）" }).focus();
    const reached: string[] = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      reached.push(await focused(page));
    }
    expect(reached).toEqual([
      "把这张卡片左移", "把这张卡片右移", "选它", "复制这一版",
      "把这张卡片左移", "把这张卡片右移", "选它", "复制这一版",
    ]);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter"); // pick DeepSeek
    await page.getByRole("button", { name: "已选为最佳" }).waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter"); // copy DeepSeek's text
    await page.getByRole("button", { name: "把这张卡片左移" }).nth(1).focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("[data-card]")?.getAttribute("data-card") === "1");
    await page.keyboard.press("Escape");
    expect((await commands(page, "record_compare_pick", "copy_text", "cancel_translation", "hide_compare")).map((c: { command: string; args: unknown }) => [c.command, c.args])).toEqual([
      ["record_compare_pick", { providerId: "deepseek", model: "deepseek-chat" }],
      ["copy_text", { text: "您好" }],
      ["cancel_translation", {}],
      ["hide_compare", {}],
    ]);
    await page.close();
  });
});
