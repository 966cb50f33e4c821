// The floating panel and the quick panel as built and served, in Chromium,
// with the fake page-side interface: events in, real keys, commands out.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeNativeScript } from "./fake-native";
import { pageServerPath, startPageBench, type PageBench } from "./page-server";

const panelReplies: Record<string, unknown> = {
  panel_pinned: false,
  configured_providers: [{ id: "openai", label: "OpenAI", defaultModel: "gpt-4o-mini" }],
  favorites_status: [false],
  panel_set_pinned: true,
};

const quickReplies: Record<string, unknown> = {
  quick_state: {
    paused: false,
    providerLabel: "OpenAI",
    model: "gpt-4o-mini",
    recent: [
      { id: 2, source: "good morning", translation: "早上好…", model: "gpt-4o-mini", fullTranslation: "早上好，今天也请多关照。" },
      { id: 1, source: "thanks", translation: "谢谢", model: "gpt-4o-mini" },
    ],
  },
};

describe.skipIf(!pageServerPath)("panel and quick pages in the browser", () => {
  let bench: PageBench;

  beforeAll(async () => {
    bench = await startPageBench();
  });

  afterAll(async () => {
    await bench?.close();
  });

  async function open(label: string, replies: Record<string, unknown>, size = { width: 420, height: 260 }) {
    const page = await bench.browser.newPage({ viewport: size });
    await page.addInitScript({ content: fakeNativeScript({ label, replies }) });
    await page.goto(`${bench.origin}/${label}.html`);
    await page.waitForSelector("#root > main");
    return page;
  }

  const commands = (page: Page, ...names: string[]) =>
    page.evaluate(
      (names) =>
        (window as any).__calls.filter((c: { command: string }) => names.includes(c.command)),
      names,
    );

  async function emit(page: Page, event: string, payload: Record<string, unknown>) {
    await page.evaluate(([event, payload]) => (window as any).__emit(event, payload), [
      `translate://${event}`,
      { back: false, ...payload },
    ] as const);
  }

  async function subscribed(page: Page) {
    await page.waitForFunction(() => (window as any).__listening().includes("translate://error"));
  }

  const start = { requestId: 1, text: "hello world", provider: "OpenAI", model: "gpt-4o-mini", targetLang: "中文", wordMode: false, mode: "selection" };
  const done = { requestId: 1, warning: null, model: "gpt-4o-mini", inputTokens: 10, outputTokens: 4, estimated: false, costUsd: null, firstTokenMs: null, totalMs: 480, replaced: false, offline: false };

  it("panel: Tab reaches every button and select in order; Enter and Space use them", async () => {
    const page = await open("panel", panelReplies, { width: 420, height: 400 });
    await subscribed(page);
    await emit(page, "start", start);
    await emit(page, "delta", { requestId: 1, text: "你好，世界" });
    await emit(page, "done", done);
    await page.waitForSelector("footer");
    const reached: string[] = [];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      reached.push(await page.evaluate(() => {
        const e = document.activeElement as HTMLElement;
        return e.tagName === "SELECT" ? `select ${(e as HTMLSelectElement).options[0].text}` : e.textContent ?? "";
      }));
    }
    expect(reached).toEqual([
      "复制", "钉住", "设置", "收起", "朗读原文", "朗读译文", "停止", "替换原文", "收藏", "撰写窗",
      "select 换个模型…", "select 换个风格…",
    ]);
    await page.getByRole("button", { name: "复制" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "钉住" }).focus();
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "已钉住" }).waitFor();
    expect(await commands(page, "copy_text", "panel_set_pinned")).toEqual([
      { command: "copy_text", args: { text: "你好，世界" } },
      { command: "panel_set_pinned", args: { pinned: true } },
    ]);
    await page.close();
  });

  it("panel: Escape cancels while streaming and hides otherwise, also from the OCR editor", async () => {
    const page = await open("panel", panelReplies);
    await subscribed(page);
    await emit(page, "start", { ...start, mode: "ocr" });
    await page.getByRole("textbox").focus();
    await page.keyboard.press("Escape");
    await emit(page, "delta", { requestId: 1, text: "部分" });
    await emit(page, "error", { requestId: 1, message: "请求已取消", actions: [], needsPermission: false, permission: null, source: "hello world" });
    await page.getByRole("alert").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("textbox").focus();
    await page.keyboard.press("Escape");
    const sent = (await commands(page, "cancel_translation", "hide_panel")).map((c: { command: string }) => c.command);
    expect(sent).toEqual(["cancel_translation", "hide_panel", "hide_panel"]);
    expect(await page.locator("[data-translation]").textContent()).toBe("部分");
    await page.close();
  });

  it("panel: Escape pressed as soon as a stream shows cancels it", async () => {
    const page = await open("panel", panelReplies);
    await subscribed(page);
    // The key comes right after the page has drawn the start (the observer's turn follows the
    // drawing), ahead of whatever work the page queued behind it: it must meet what is shown.
    await page.evaluate(
      (payload) =>
        new Promise<void>((resolve) => {
          const observer = new MutationObserver(() => {
            if (!document.querySelector("textarea")) return;
            observer.disconnect();
            window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
            resolve();
          });
          observer.observe(document.body, { childList: true, subtree: true });
          (window as any).__emit("translate://start", payload);
        }),
      { back: false, ...start, mode: "ocr" },
    );
    const sent = (await commands(page, "cancel_translation", "hide_panel")).map((c: { command: string }) => c.command);
    expect(sent).toEqual(["cancel_translation"]);
    await page.close();
  });

  it("panel: a huge translation scrolls inside the body, not the page", async () => {
    const page = await open("panel", panelReplies);
    await subscribed(page);
    await emit(page, "start", start);
    await emit(page, "delta", { requestId: 1, text: "很长的译文。\n".repeat(400) });
    // The page renders the piece on its next update: measure once all of it stands in the body.
    await page.waitForFunction(
      () => (document.querySelector("[data-panel-body]")?.textContent ?? "").split("很长的译文。").length > 400,
    );
    const box = await page.evaluate(() => {
      const body = document.querySelector("[data-panel-body]") as HTMLElement;
      return { client: body.clientHeight, scroll: body.scrollHeight, window: innerHeight };
    });
    expect(box.client).toBeLessThanOrEqual(Math.ceil(box.window * 0.46));
    expect(box.scroll).toBeGreaterThan(box.client * 10);
    await page.close();
  });

  it("quick: typed into, sent with Ctrl+Enter; a recent entry reached by Tab and copied whole with Enter", async () => {
    const page = await open("quick", quickReplies, { width: 340, height: 420 });
    await page.getByText("good morning").waitFor();
    await page.getByRole("textbox").focus();
    await page.keyboard.type("first line");
    await page.keyboard.press("Enter");
    await page.keyboard.type("second");
    await page.keyboard.press("Control+Enter");
    expect(await page.getByRole("textbox").inputValue()).toBe("first line\nsecond");
    // From the text area: the translate button, then the recent entries.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).title)).toBe("复制译文");
    await page.keyboard.press("Enter");
    await page.getByText("已复制译文").waitFor();
    expect(await commands(page, "quick_translate", "copy_text")).toEqual([
      { command: "quick_translate", args: { text: "first line\nsecond" } },
      { command: "copy_text", args: { text: "早上好，今天也请多关照。" } },
    ]);
    await page.close();
  });
});
