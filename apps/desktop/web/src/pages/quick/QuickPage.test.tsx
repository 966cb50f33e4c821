// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setUiLocale } from "../../app/locale";
import { FakeShell } from "../../app/testing/fake-shell";
import { byText, click, key, render, settle, type, type Rendered } from "../../app/testing/render";
import { QuickPage } from "./QuickPage";

let shell: FakeShell;
let page: Rendered;

const entry = (id: number, more: Record<string, unknown> = {}) => ({
  id,
  source: `source ${id}`,
  translation: `译文 ${id}`,
  model: "gpt-4o-mini",
  ...more,
});
let reply: Record<string, unknown>;

beforeEach(() => {
  reply = { paused: false, providerLabel: "OpenAI", model: "gpt-4o-mini", recent: [entry(2), entry(1)] };
  shell = new FakeShell("quick").install();
  shell.replies.set("quick_state", () => reply);
  shell.replies.set("set_paused", (a) => a.paused);
  for (const c of ["open_settings", "quick_translate", "copy_text"]) shell.replies.set(c, () => null);
});

afterEach(() => {
  page.unmount();
  setUiLocale("zh-CN");
});

async function open() {
  page = render(QuickPage);
  await settle();
}
const quick = () => page.container;
const args = (command: string) => shell.commands(command).map((c) => c.args);
const modelLine = () => quick().querySelector("[data-model-line]")!.textContent;
const recent = () => [...quick().querySelectorAll("button[title]")].map((b) => b.textContent);
const notice = () => quick().querySelector("[role=status]")?.textContent;
const focusWindow = async () => {
  await act(async () => window.dispatchEvent(new Event("focus")));
  await settle();
};

describe("QuickPage", () => {
  it("shows the state it reads on opening", async () => {
    await open();
    expect(modelLine()).toBe("OpenAI · gpt-4o-mini");
    expect(recent()).toEqual(["source 2译文 2", "source 1译文 1"]);
    expect(byText(quick(), "暂停")).toBeDefined();
    expect(quick().textContent).not.toContain("已暂停");
  });

  it.each<[string, Record<string, unknown>, string, string[] | "none"]>([
    ["an empty model", { model: "" }, "OpenAI · 未选择", ["source 2译文 2", "source 1译文 1"]],
    ["five entries", { recent: [1, 2, 3, 4, 5].map((i) => entry(i)) }, "OpenAI · gpt-4o-mini", [1, 2, 3, 4, 5].map((i) => `source ${i}译文 ${i}`)],
    ["no entries", { recent: [] }, "OpenAI · gpt-4o-mini", "none"],
    // Entries without an id are left out; ill-typed texts show empty.
    ["ill-typed fields", { providerLabel: 3, model: null, recent: [{ id: "x" }, { id: 7, source: 1 }, "junk"] }, " · 未选择", [""]],
  ])("with %s", async (_, fields, line, items) => {
    reply = { ...reply, ...fields };
    await open();
    expect(modelLine()).toBe(line);
    if (items === "none") {
      expect(recent()).toEqual([]);
      expect(quick().textContent).toContain("还没有翻译记录。");
    } else {
      expect(recent()).toEqual(items);
      expect(quick().textContent).not.toContain("还没有翻译记录。");
    }
  });

  it("keeps its defaults and says why when the first read fails; later reads fail silently", async () => {
    shell.replies.set("quick_state", () => {
      throw "历史数据库不可用";
    });
    await open();
    expect(modelLine()).toBe("…");
    expect(recent()).toEqual([]);
    expect(quick().textContent).not.toContain("还没有翻译记录。");
    expect(notice()).toBe("快捷面板不可用：历史数据库不可用");
    // Without a state, pause asks for true and shows nothing of the reply.
    await click(byText(quick(), "暂停"));
    expect(args("set_paused")).toEqual([{ paused: true }]);
    expect(byText(quick(), "暂停")).toBeDefined();
    await focusWindow();
    expect(notice()).toBe("快捷面板不可用：历史数据库不可用");
  });

  it("reads again on every focus and after a language change, and stops when it goes", async () => {
    await open();
    reply = { ...reply, recent: [entry(3), entry(2), entry(1)] };
    await focusWindow();
    expect(recent()[0]).toBe("source 3译文 3");
    expect(shell.commands("quick_state")).toHaveLength(2);
    await act(async () => setUiLocale("en"));
    await settle();
    expect(shell.commands("quick_state")).toHaveLength(3);
    expect(byText(quick(), "Pause")).toBeDefined();
    await focusWindow();
    expect(shell.commands("quick_state")).toHaveLength(4);
    page.unmount();
    await focusWindow();
    expect(shell.commands("quick_state")).toHaveLength(4);
    page = render(() => null);
  });

  it("pauses and resumes with the flag the native side replies", async () => {
    await open();
    await click(byText(quick(), "暂停"));
    expect(args("set_paused")).toEqual([{ paused: true }]);
    expect(byText(quick(), "恢复")!.className).toContain("text-warning");
    expect(quick().textContent).toContain("已暂停：全局快捷键暂时不响应。");
    await click(byText(quick(), "恢复"));
    expect(args("set_paused")).toEqual([{ paused: true }, { paused: false }]);
    expect(byText(quick(), "暂停")).toBeDefined();
    await click(byText(quick(), "配置"));
    expect(args("open_settings")).toEqual([{}]);
  });

  it("translates with the button or Ctrl/Cmd+Enter, never a blank input", async () => {
    await open();
    const input = quick().querySelector("textarea")!;
    const translateButton = byText(quick(), "翻译")!;
    expect(translateButton.hasAttribute("disabled")).toBe(true);
    await type(input, "  \n ");
    expect((await key(input, { key: "Enter", ctrlKey: true })).defaultPrevented).toBe(true);
    expect(translateButton.hasAttribute("disabled")).toBe(true);
    await type(input, "hello\nworld");
    expect((await key(input, { key: "Enter" })).defaultPrevented).toBe(false);
    await key(input, { key: "Enter", ctrlKey: true });
    await key(input, { key: "Enter", metaKey: true });
    await click(translateButton);
    expect(args("quick_translate")).toEqual(Array(3).fill({ text: "hello\nworld" }));
    expect(input.value).toBe("hello\nworld");
    shell.replies.set("quick_translate", () => {
      throw "没有可翻译的内容";
    });
    await click(translateButton);
    expect(notice()).toBe("没有可翻译的内容");
  });

  it("copies the whole translation of a recent entry, the preview only when the reply lacks it", async () => {
    reply = { ...reply, recent: [entry(2, { translation: "长译文…", fullTranslation: "长译文的全部内容" }), entry(1)] };
    await open();
    const [first, second] = [...quick().querySelectorAll<HTMLButtonElement>("button[title]")];
    expect(first.title).toBe("复制译文");
    await click(first);
    await click(second);
    expect(args("copy_text")).toEqual([{ text: "长译文的全部内容" }, { text: "译文 1" }]);
    expect(notice()).toBe("已复制译文");
    shell.replies.set("copy_text", () => {
      throw "剪贴板不可用：x";
    });
    await click(first);
    expect(notice()).toBe("剪贴板不可用：x");
  });
});
