// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell } from "../../app/testing/fake-shell";
import { byText, choose, click, key, render, settle, type, type Rendered } from "../../app/testing/render";
import { PanelPage } from "./PanelPage";

let shell: FakeShell;
let page: Rendered;

const providers = [
  { id: "openai", label: "OpenAI", defaultModel: "gpt-4o-mini", suggestedModels: [], keysUrl: "", requiresKey: true, requiresBaseUrl: false, local: false },
  { id: "ollama", label: "Ollama（本机）", defaultModel: "", suggestedModels: [], keysUrl: "", requiresKey: false, requiresBaseUrl: false, local: true },
];
const styles = [
  { id: "standard", label: "标准", custom: false },
  { id: "custom-abc", label: "我的风格", custom: true },
];

beforeEach(async () => {
  shell = new FakeShell("panel").install();
  shell.replies.set("panel_pinned", () => false);
  shell.replies.set("configured_providers", () => providers);
  shell.replies.set("style_catalog", () => styles);
  shell.replies.set("favorites_status", () => [false]);
  for (const c of ["copy_text", "cancel_translation", "hide_panel", "open_settings", "retranslate", "translate_text",
    "speak_text", "stop_speaking", "replace_source", "open_compose_with", "open_accessibility_settings",
    "open_screen_recording_settings"])
    shell.replies.set(c, () => null);
  shell.replies.set("panel_set_pinned", (a) => a.pinned);
  shell.replies.set("favorite_toggle", () => true);
  page = render(PanelPage);
  await settle();
});

afterEach(() => page.unmount());

const panel = () => page.container;
const button = (label: string) => byText(panel(), label);
// The buttons a user sees (hidden ones left out).
const labels = () =>
  [...panel().querySelectorAll("button")].filter((b) => !b.closest("[hidden]")).map((b) => b.textContent);
const args = (command: string) => shell.commands(command).map((c) => c.args);

async function emit(event: string, payload: Record<string, unknown>) {
  await act(async () => shell.emit(`translate://${event}`, { back: false, ...payload }, "panel"));
  await settle();
}
const start = (requestId: number, more: Record<string, unknown> = {}) =>
  emit("start", { requestId, text: "hello world", provider: "OpenAI", model: "gpt-4o-mini", targetLang: "中文", wordMode: false, mode: "selection", ...more });
const delta = (requestId: number, text: string) => emit("delta", { requestId, text });
const done = (requestId: number, more: Record<string, unknown> = {}) =>
  emit("done", { requestId, warning: null, model: "gpt-4o-mini", inputTokens: 10, outputTokens: 4, estimated: false, costUsd: 0.0001, firstTokenMs: 120, totalMs: 480, replaced: false, offline: false, ...more });
const error = (requestId: number | null, more: Record<string, unknown> = {}) =>
  emit("error", { requestId, message: "请求已取消", actions: [], needsPermission: false, permission: null, source: null, ...more });

async function translated(more: Record<string, unknown> = {}) {
  await start(1, more);
  await delta(1, "你好");
  await delta(1, "，世界");
  await done(1);
}

describe("PanelPage", () => {
  it("loads its lists once and shows only the header before a translation", () => {
    expect(shell.calls.filter((c) => !c.command.startsWith("plugin:")).map((c) => c.command).sort()).toEqual([
      "configured_providers",
      "panel_pinned",
      "style_catalog",
    ]);
    expect(labels()).toEqual(["钉住", "设置", "收起"]);
    const header = panel().querySelector("header")!;
    expect(header.hasAttribute("data-kivo-drag-region")).toBe(true);
    expect(header.querySelector("span")!.hasAttribute("data-kivo-drag-region")).toBe(true);
    expect(header.textContent).toBe("钉住设置收起");
    expect([...panel().querySelector("section")!.children].filter((e) => !e.hasAttribute("hidden"))).toHaveLength(1);
    expect(panel().querySelector("section")!.getAttribute("aria-label")).toBe("翻译结果");
  });

  it("streams a translation in and offers its actions once done", async () => {
    await start(1, { mode: "silentReplace" });
    expect(panel().querySelector("header span")!.textContent).toBe("OpenAI · gpt-4o-mini · 中文");
    expect(panel().textContent).toContain("翻译中…");
    expect(panel().textContent).toContain("完成后会替换原处…");
    expect(args("favorites_status")).toEqual([{ texts: ["hello world"] }]);
    await delta(1, "你好");
    expect(panel().textContent).not.toContain("翻译中…");
    expect(button("复制")).toBeUndefined();
    expect(button("替换原文")).toBeUndefined();
    expect(button("收藏")!.hasAttribute("disabled")).toBe(true);
    await done(1, { warning: "译文可能不完整", replaced: true, estimated: true, costUsd: 0 });
    expect(panel().querySelector("[data-translation]")!.textContent).toBe("你好");
    expect(labels()).toEqual(["复制", "钉住", "设置", "收起", "朗读原文", "朗读译文", "停止", "替换原文", "收藏", "撰写窗"]);
    expect(button("收藏")!.hasAttribute("disabled")).toBe(false);
    expect(panel().textContent).toContain("译文可能不完整");
    expect(panel().textContent).toContain("原文已替换");
    expect(panel().querySelector("footer")!.textContent).toBe("10 → 4 tokens（估算） · $0.0000 · 首字 120ms / 共 480ms");
  });

  it.each<[string, string, Record<string, unknown>]>([
    ["复制", "copy_text", { text: "你好，世界" }],
    ["设置", "open_settings", {}],
    ["收起", "hide_panel", {}],
    ["朗读原文", "speak_text", { text: "hello world" }],
    ["朗读译文", "speak_text", { text: "你好，世界" }],
    ["停止", "stop_speaking", {}],
    ["替换原文", "replace_source", { text: "你好，世界", source: "hello world" }],
    ["收藏", "favorite_toggle", { text: "hello world", translation: "你好，世界" }],
    ["撰写窗", "open_compose_with", { text: "hello world", translation: "你好，世界" }],
  ])("%s sends %s", async (label, command, sent) => {
    await translated();
    await click(button(label));
    expect(args(command)).toEqual([sent]);
  });

  it("pins and unpins with the flag the native side replies", async () => {
    await click(button("钉住"));
    expect(args("panel_set_pinned")).toEqual([{ pinned: true }]);
    expect(button("已钉住")!.className).toContain("text-success");
    await click(button("已钉住"));
    expect(args("panel_set_pinned")).toEqual([{ pinned: true }, { pinned: false }]);
    expect(button("钉住")).toBeDefined();
  });

  it("reports the user's own failures on the notice line and nothing else", async () => {
    await translated();
    const notice = () => panel().querySelector("p.text-\\[11px\\].text-text-muted")?.textContent;
    await click(button("替换原文"));
    expect(notice()).toBe("已替换原文");
    shell.replies.set("replace_source", () => {
      throw "目标应用已切换，已放弃替换原文";
    });
    await click(button("替换原文"));
    expect(notice()).toBe("替换失败：目标应用已切换，已放弃替换原文");
    for (const [command, label] of [["favorite_toggle", "收藏"], ["open_compose_with", "撰写窗"]]) {
      shell.replies.set(command, () => {
        throw `${command} failed`;
      });
      await click(button(label));
      expect(notice()).toBe(`${command} failed`);
    }
    // Copy, pin, settings, hide and stop fail silently.
    for (const [command, label] of [["copy_text", "复制"], ["open_settings", "设置"], ["hide_panel", "收起"], ["stop_speaking", "停止"], ["panel_set_pinned", "钉住"]]) {
      shell.replies.set(command, () => {
        throw "silent";
      });
      await click(button(label));
      expect(notice()).toBe("open_compose_with failed");
    }
    expect(button("钉住")).toBeDefined();
  });

  it("retranslates from the selects, which fall back to their placeholders", async () => {
    await translated();
    const [models, stylesSelect] = [...panel().querySelectorAll("select")];
    expect([...models.options].map((o) => o.textContent)).toEqual(["换个模型…", "OpenAI", "Ollama（本机）"]);
    expect([...stylesSelect.options].map((o) => o.textContent)).toEqual(["换个风格…", "标准", "我的风格"]);
    await choose(models, "ollama");
    expect(models.value).toBe("");
    expect(panel().textContent).toContain("正在用 Ollama（本机） 重译…");
    await choose(models, "ollama");
    await choose(stylesSelect, "custom-abc");
    expect(stylesSelect.value).toBe("");
    expect(panel().textContent).toContain("正在换风格重译…");
    const ollama = { text: "hello world", providerId: "ollama", model: "", styleId: null, mode: null };
    expect(args("retranslate")).toEqual([ollama, ollama, { text: "hello world", providerId: null, model: null, styleId: "custom-abc", mode: null }]);
    shell.replies.set("retranslate", () => {
      throw "没有可翻译的内容";
    });
    await choose(models, "openai");
    expect(panel().textContent).toContain("没有可翻译的内容");
    // The next start clears the notice.
    await start(2);
    expect(panel().textContent).not.toContain("没有可翻译的内容");
  });

  it("retranslates recognised text in OCR mode, from the editor once it changed", async () => {
    await start(3, { mode: "ocr", text: "He1lo" });
    const editor = panel().querySelector("textarea")!;
    expect(editor.getAttribute("aria-label")).toBe("识别出的原文（可改后重译）");
    expect(editor.value).toBe("He1lo");
    expect(button("重译")).toBeUndefined();
    await type(editor, "   ");
    expect(button("重译")).toBeUndefined();
    await type(editor, "Hello");
    await click(button("重译"));
    await type(editor, "He1lo");
    expect(button("重译")).toBeUndefined();
    await choose(panel().querySelectorAll("select")[1], "standard");
    expect(args("retranslate")).toEqual([
      { text: "Hello", providerId: null, model: null, styleId: null, mode: "ocr" },
      { text: "He1lo", providerId: null, model: null, styleId: "standard", mode: "ocr" },
    ]);
  });

  it.each<[string, string[], string[]]>([
    ["retry and local model, no network button", ["retry", "check_network", "use_local_model"], ["重试", "打开模型设置"]],
    ["one model-settings button for two actions", ["switch_model", "open_model_settings"], ["打开模型设置"]],
    ["no actions: the text alone", [], []],
    ["only the network check", ["check_network"], []],
  ])("error box: %s", async (_, actions, buttons) => {
    await start(1);
    await error(1, { message: "网络不可达：x", actions });
    const box = panel().querySelector("[role=alert]")!;
    expect(box.querySelector("p")!.textContent).toBe("网络不可达：x");
    expect([...box.querySelectorAll("button")].map((b) => b.textContent)).toEqual(buttons);
  });

  it.each<[string | null, string, string, string]>([
    ["accessibility", "", "缺少系统权限。", "打开无障碍开关"],
    ["screenRecording", "需要「屏幕录制」权限才能截图翻译", "需要「屏幕录制」权限才能截图翻译", "查看授权说明"],
  ])("a missing %s permission offers only its settings", async (permission, message, shown, label) => {
    await error(4, { message, actions: ["retry"], needsPermission: true, permission });
    const box = panel().querySelector("[role=alert]")!;
    expect(box.querySelector("p")!.textContent).toBe(shown);
    await click(byText(box, label));
    expect([...box.querySelectorAll("button")]).toHaveLength(1);
    const opened = permission === "screenRecording" ? "open_screen_recording_settings" : "open_accessibility_settings";
    expect(args(opened)).toEqual([{}]);
  });

  it.each<[string, Record<string, unknown>, string, Record<string, unknown>]>([
    ["selection", {}, "translate_text", { text: "hello world" }],
    ["ocr", { mode: "ocr" }, "retranslate", { text: "hello world", providerId: null, model: null, styleId: null, mode: "ocr" }],
  ])("retry in %s mode retranslates the source; model settings opens the settings", async (_, more, command, sent) => {
    await start(1, more);
    await error(1, { message: "请求超时", actions: ["retry", "switch_model"] });
    await click(button("重试"));
    await click(button("打开模型设置"));
    expect(args(command)).toEqual([sent]);
    expect(args("open_settings")).toEqual([{}]);
  });

  it("keeps the received text after a cancellation: copy yes, replace no", async () => {
    await start(1);
    await delta(1, "部分译文");
    await error(1);
    expect(panel().querySelector("[data-translation]")!.textContent).toBe("部分译文");
    expect(panel().querySelector("[role=alert]")!.textContent).toBe("请求已取消");
    expect(button("复制")).toBeDefined();
    expect(button("替换原文")).toBeUndefined();
  });

  it("cancels with Escape while streaming and hides otherwise, also from the OCR editor", async () => {
    await key(window, { key: "Escape" });
    await start(1, { mode: "ocr" });
    await key(panel().querySelector("textarea")!, { key: "Escape" });
    await key(window, { key: "Enter" });
    await done(1);
    await key(panel().querySelector("textarea")!, { key: "Escape" });
    await start(2);
    await error(2);
    await key(window, { key: "Escape" });
    expect(shell.calls.map((c) => c.command).filter((c) => c === "hide_panel" || c === "cancel_translation")).toEqual([
      "hide_panel",
      "cancel_translation",
      "hide_panel",
      "hide_panel",
    ]);
  });

  it("shows a word lookup's card in place of the text", async () => {
    await start(1, { text: "run", wordMode: true });
    expect(panel().textContent).toContain("翻译中…");
    await emit("card", { requestId: 1, word: "run", phonetic: "/rʌn/", senses: [{ partOfSpeech: "v.", definition: "跑" }], forms: [], examples: [] });
    expect(panel().textContent).not.toContain("翻译中…");
    expect(panel().querySelector("[data-word-card]")!.textContent).toContain("跑");
    expect(panel().querySelector("[data-translation]")).toBeNull();
  });

  it("sends null as the favourite's translation when there is none", async () => {
    await error(2, { message: "请求超时", source: "text" });
    await click(button("收藏"));
    expect(args("favorite_toggle")).toEqual([{ text: "text", translation: null }]);
    expect(button("已收藏")!.className).toContain("text-success");
  });

  it("keeps a failed speak label until that button is clicked again, across translations", async () => {
    shell.replies.set("speak_text", () => {
      throw "无法启动 espeak-ng";
    });
    await translated();
    await click(button("朗读译文"));
    expect(button("朗读译文（失败）")!.className).toContain("text-error");
    expect(button("朗读原文")).toBeDefined();
    await start(2);
    await delta(2, "新");
    expect(button("朗读译文（失败）")).toBeDefined();
    shell.replies.set("speak_text", () => null);
    await click(button("朗读译文（失败）"));
    expect(button("朗读译文")).toBeDefined();
  });

  it("shows model output as text and scrolls a long one inside the body", async () => {
    await start(1);
    await delta(1, '<img src=x onerror="window.__owned=1"><b>bold</b>\n'.repeat(200));
    const text = panel().querySelector("[data-translation]")!;
    expect(text.querySelector("img, b")).toBeNull();
    expect(text.textContent).toContain("<b>bold</b>");
    expect(panel().querySelector("[data-panel-body]")!.className).toContain("max-h-[46vh]");
    expect(panel().querySelector("[data-panel-body]")!.className).toContain("overflow-y-auto");
  });

  it("survives payloads with missing or ill-typed fields", async () => {
    await act(async () => {
      shell.emit("translate://start", { back: false }, "panel");
      shell.emit("translate://start", { back: false, requestId: 1, text: 5, provider: null }, "panel");
      shell.emit("translate://delta", { back: false, requestId: 1, text: { x: 1 } }, "panel");
      shell.emit("translate://done", { back: false, requestId: 1, inputTokens: "many", costUsd: "free" }, "panel");
      shell.emit("translate://error", { back: false, requestId: "x" }, "panel");
    });
    await settle();
    expect(labels()).toEqual(["钉住", "设置", "收起"]);
    expect(panel().querySelector("footer")!.textContent).toBe("0 → 0 tokens · 无价格信息 · 0ms");
  });
});

describe("PanelPage mends", () => {
  it("applies only the newest favourite answer, whether a read or a toggle", async () => {
    const answers: ((v: unknown) => void)[] = [];
    shell.replies.set("favorites_status", () => new Promise((resolve) => answers.push(resolve)));
    await start(1, { text: "first" });
    await start(2, { text: "second" });
    answers[1]([true]);
    await settle();
    answers[0]([false]);
    await settle();
    expect(button("已收藏")).toBeDefined();
    // A toggle after a read that is still out: the late read no longer counts.
    await start(3, { text: "third" });
    await done(3);
    shell.replies.set("favorite_toggle", () => false);
    await click(button("已收藏"));
    expect(button("收藏")).toBeDefined();
    answers[2]([true]);
    await settle();
    expect(button("收藏")).toBeDefined();
  });

  it("leaves the editor, notice and favourite alone for a start the view drops as older", async () => {
    await start(5, { mode: "ocr", text: "He1lo" });
    await type(panel().querySelector("textarea")!, "Hello");
    await choose(panel().querySelectorAll("select")[1], "standard");
    await start(4, { mode: "ocr", text: "older" });
    expect(panel().querySelector("textarea")!.value).toBe("Hello");
    expect(panel().textContent).toContain("正在换风格重译…");
    expect(args("favorites_status")).toEqual([{ texts: ["He1lo"] }]);
    // The same request starting again (a fallback model) resets them.
    await start(5, { mode: "ocr", text: "He1lo", provider: "DeepSeek" });
    expect(panel().querySelector("textarea")!.value).toBe("He1lo");
    expect(panel().textContent).not.toContain("正在换风格重译…");
    expect(args("favorites_status")).toHaveLength(2);
  });
});

describe("PanelPage subscription", () => {
  it("passes only main-stream events and ends the subscription when the page goes", async () => {
    await act(async () => shell.emit("translate://start", { back: true, requestId: 9, text: "back" }, "panel"));
    await settle();
    expect(panel().textContent).not.toContain("back");
    expect(shell.listeners.size).toBe(5);
    page.unmount();
    expect(shell.listeners.size).toBe(0);
    page = render(PanelPage); // for afterEach
  });

  it("ends a subscription that resolves only after the page went away", async () => {
    page.unmount();
    shell = new FakeShell("panel").install();
    shell.holdListens = true;
    page = render(PanelPage);
    await settle();
    page.unmount();
    shell.releaseListens();
    await settle();
    expect(shell.listeners.size).toBe(0);
    page = render(PanelPage);
  });
});
