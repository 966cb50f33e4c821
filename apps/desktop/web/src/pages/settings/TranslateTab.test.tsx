// @vitest-environment jsdom
// The Translate tab inside the settings page against a fake native side: the
// engine line, the style select with custom styles, the comparison set and
// picks, the language rules, and the custom style and glossary editors.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUiLocale } from "../../app/locale";
import { buttonByText, fakeNative, render, settle, type FakeNative, type Rendered } from "../../app/testing/page-harness";
import { type as typeInto } from "../../app/testing/render";
import type { CustomStyle, Settings } from "../../shared/settings-record";
import type { Glossary } from "./editing";
import { SettingsPage } from "./SettingsPage";

let native: FakeNative;
let page: Rendered;
let glossaries: Glossary[];

beforeEach(() => setUiLocale("zh-CN"));
afterEach(() => {
  page?.unmount();
  delete window.__KIVO__;
  vi.restoreAllMocks();
});

const builtIn = [
  { id: "standard", label: "标准", custom: false },
  { id: "casual", label: "口语", custom: false },
];

// The native side as far as this tab reaches it: the style catalogue follows
// the stored custom styles, a style id that names none turns into "standard",
// and the glossary commands keep a list.
async function openTranslate(settings: Partial<Settings> = {}, replies: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  native = fakeNative("settings", settings);
  glossaries = [];
  const shell = native.shell;
  shell.replies.set("style_catalog", () => [
    ...builtIn,
    ...native.stored.customStyles.map((s) => ({ id: s.id, label: s.label || "未命名预设", custom: true })),
  ]);
  shell.replies.set("save_settings", (args) => {
    const s = args.settings as Settings;
    const customStyles = s.customStyles.map((c) => ({ ...c, label: c.label.trim() || "未命名预设" }));
    const known = [...builtIn.map((b) => b.id), ...customStyles.map((c) => c.id)];
    return (native.stored = { ...s, customStyles, styleId: known.includes(s.styleId) ? s.styleId : "standard" });
  });
  shell.replies.set("glossary_list", () => glossaries);
  shell.replies.set("glossary_save", (args) => {
    const g = args.glossary as Glossary;
    glossaries = glossaries.some((x) => x.id === g.id) ? glossaries.map((x) => (x.id === g.id ? g : x)) : [...glossaries, g];
    return glossaries;
  });
  shell.replies.set("glossary_remove", (args) => (glossaries = glossaries.filter((g) => g.id !== args.id)));
  shell.replies.set("copy_text", () => null);
  for (const [command, reply] of Object.entries(replies)) shell.replies.set(command, reply);
  page = await render(<SettingsPage />);
  await page.click("#pref-tab-translate");
}

const saves = () => native.shell.commands("save_settings").map((c) => c.args.settings as Settings);
const styleOptions = () => [...page.$<HTMLSelectElement>("#pref-style").options].map((o) => o.text);
const confirmWith = (answer: boolean) => vi.spyOn(window, "confirm").mockReturnValue(answer);

async function blur(element: HTMLElement) {
  await act(async () => {
    element.focus();
    element.blur();
  });
  await settle();
}

describe("engine, style and comparison", () => {
  it("names the engine, lists custom styles with their mark, and opens the Engine tab", async () => {
    const formal: CustomStyle = { id: "custom-1", label: "Formal", instruction: "", temperature: 0.2, fewShot: [], explain: false };
    await openTranslate({ model: "", customStyles: [formal] });
    expect(page.text()).toContain("OpenAI · gpt-4o-mini");
    expect(styleOptions()).toEqual(["标准", "口语", "Formal（自建）"]);
    await act(async () => setUiLocale("en"));
    expect(styleOptions()).toEqual(["标准", "口语", "Formal (custom)"]);
    await page.click(page.$('button[aria-label="Manage engines"]'));
    expect(page.$("nav [aria-current=page]").id).toBe("pref-tab-engine");
  });

  it("ticks providers without a bound, lists three picks and uses one in a single save", async () => {
    const picks = [5, 4, 3, 2, 1].map((count) => ({ providerId: "deepseek", model: `m${count}`, count }));
    await openTranslate({ compareProviders: ["openai", "azure", "deepseek", "custom"] }, { compare_picks: () => picks });
    // Only providers that need a key are offered.
    expect(page.host.querySelector("#pref-compare-ollama")).toBeNull();
    await page.click("#pref-compare-azure");
    await page.click("#pref-compare-azure");
    expect(saves().map((s) => s.compareProviders)).toEqual([
      ["openai", "deepseek", "custom"],
      ["openai", "deepseek", "custom", "azure"],
    ]);
    expect(page.text()).toContain("5 次 · deepseek · m5");
    expect(page.text()).toContain("3 次 · deepseek · m3");
    expect(page.text()).not.toContain("2 次 · deepseek");
    await page.click(buttonByText(page.host, "设为默认"));
    expect(saves().at(-1)).toMatchObject({ providerId: "deepseek", model: "m5" });
    expect(saves()).toHaveLength(3);
  });

  it("edits the comparison models and sends the other scenes back unchanged", async () => {
    const selection = { providerId: "openai", model: "gpt-4o" };
    await openTranslate({ sceneModels: { selection, compose: null, silentReplace: null, ocr: null, compare: [], wordCard: null } });
    expect(page.text()).toContain("还没有指定模型。");
    await page.choose("#pref-compare-models-provider", "deepseek");
    await typeInto(page.$<HTMLInputElement>("#pref-compare-models-model"), "deepseek-chat");
    await page.click(buttonByText(page.host, "加入"));
    expect(saves().at(-1)!.sceneModels).toEqual({
      selection, compose: null, silentReplace: null, ocr: null, compare: [{ providerId: "deepseek", model: "deepseek-chat" }], wordCard: null,
    });
    expect(page.$("#pref-compare-models").querySelector("button[aria-label^='↑']")).toBeNull();
  });
});

describe("language rules", () => {
  it("shows remembered applications only per app, and forgets one", async () => {
    await openTranslate({ appTargetLangs: { Slack: "ja", Mail: "xx" } });
    expect(page.text()).not.toContain("Slack");
    await page.choose("#pref-target-mode", "perApp");
    expect(page.text()).toContain("Slack → 日本語");
    expect(page.text()).toContain("Mail → xx");
    await page.click(buttonByText(page.host, "忘记"));
    expect(saves().at(-1)!.appTargetLangs).toEqual({ Mail: "xx" });
    native.stored = { ...native.stored, appTargetLangs: {} };
  });

  it("saves the trimmed non-blank blocklist lines; a refusal puts the list back and shows under the row", async () => {
    await openTranslate();
    const field = page.$<HTMLTextAreaElement>("#pref-blacklist");
    await blur(field);
    expect(saves()).toEqual([]);
    await typeInto(field, "  Slack \n\n 1Password\n");
    await blur(field);
    expect(saves().at(-1)!.selectionBlacklist).toEqual(["Slack", "1Password"]);
    native.shell.replies.set("save_settings", () => {
      throw "No space left on device";
    });
    await typeInto(field, "Mail");
    await blur(field);
    expect(field.value).toBe("Slack\n1Password");
    expect(field.closest(".px-4")!.textContent).toContain("No space left on device");
  });
});

describe("custom styles", () => {
  it("a new style shows in the select once saved; deleting the style in use leaves standard", async () => {
    await openTranslate();
    expect(page.text()).toContain("还没有自建风格。");
    await page.click("#pref-style-new");
    await typeInto(page.$<HTMLInputElement>("#pref-style-name"), "Brief");
    const temperature = page.$<HTMLInputElement>("#pref-style-temperature");
    for (const [typed, shown] of [["3", "2"], ["-1", "0"], ["", "0.2"], ["0.7", "0.7"]]) {
      await typeInto(temperature, typed);
      expect(temperature.value).toBe(shown);
    }
    await page.click(buttonByText(page.host, "添加示例"));
    await page.click(buttonByText(page.host, "添加示例"));
    const sources = page.host.querySelectorAll<HTMLInputElement>("input[placeholder=原文]");
    await typeInto(sources[1], "kept");
    await page.click(buttonByText(page.host, "删除"));
    expect([...page.host.querySelectorAll<HTMLInputElement>("input[placeholder=原文]")].map((i) => i.value)).toEqual(["kept"]);
    await page.click("#pref-style-save");
    const saved = saves().at(-1)!.customStyles;
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ label: "Brief", temperature: 0.7, fewShot: [{ source: "kept", target: "" }] });
    expect(saved[0].id).toMatch(/^custom-[0-9a-z]+$/);
    expect(styleOptions()).toContain("Brief（自建）");
    expect(page.host.querySelector("#pref-style-name")).toBeNull();

    await page.choose("#pref-style", saved[0].id);
    expect(page.text()).toContain("Brief（使用中）");
    confirmWith(false);
    await page.click(buttonByText(page.host, "删除"));
    expect(saves().at(-1)!.customStyles).toHaveLength(1);
    confirmWith(true);
    await page.click(buttonByText(page.host, "删除"));
    expect(native.stored.styleId).toBe("standard");
    expect(page.$<HTMLSelectElement>("#pref-style").value).toBe("standard");
    expect(styleOptions()).toEqual(["标准", "口语"]);
    expect(page.text()).not.toContain("（使用中）");
  });

  it("a refused save shows in the editor and keeps the form as edited", async () => {
    await openTranslate({}, {
      save_settings: () => {
        throw "预设「Brief」无法保存：预设 id 不能为空";
      },
    });
    await page.click("#pref-style-new");
    await typeInto(page.$<HTMLInputElement>("#pref-style-name"), "Brief");
    await page.click("#pref-style-save");
    expect(page.text()).toContain("自建风格会和内置风格一起出现在风格列表里。新建风格预设「Brief」无法保存：预设 id 不能为空");
    expect(page.$<HTMLInputElement>("#pref-style-name").value).toBe("Brief");
    expect(page.$("[role=alert]").textContent).toBe("没能保存：预设「Brief」无法保存：预设 id 不能为空");
  });
});

describe("glossaries", () => {
  const message = () => page.host.querySelector("#pref-glossary-message")?.textContent ?? null;

  it("creates from pasted text, reopens with every field quoted back, copies as CSV and deletes", async () => {
    await openTranslate({}, {
      glossary_import: (args) => {
        glossaries = glossaries.map((g) => (g.id === args.id ? { ...g, entries: [{ source: "原文", target: "译文" }, { source: "a, b", target: 'say "hi"' }] } : g));
        return 2;
      },
      glossary_export: () => "原文,译文\n",
    });
    expect(page.text()).toContain("还没有术语表。");
    await page.click("#pref-glossary-new");
    await typeInto(page.$<HTMLInputElement>("#pref-glossary-name"), "Terms");
    await typeInto(page.$<HTMLInputElement>("#pref-glossary-source"), "en");
    await typeInto(page.$<HTMLTextAreaElement>("#pref-glossary-terms"), "x\ty");
    await page.click("#pref-glossary-save-import");
    const [saved] = native.shell.commands("glossary_save").map((c) => c.args.glossary as Glossary);
    expect(saved).toMatchObject({ name: "Terms", sourceLang: "en", targetLang: "", entries: [] });
    expect(native.shell.commands("glossary_import")[0].args).toEqual({ id: saved.id, text: "x\ty" });
    expect(message()).toBe("已保存「Terms」，2 条术语");
    expect(page.host.querySelector("#pref-glossary-name")).toBeNull();
    expect(page.text()).toContain("en → 不限 · 2 条");

    await page.click(buttonByText(page.host, "编辑"));
    expect(message()).toBeNull();
    expect(page.$<HTMLTextAreaElement>("#pref-glossary-terms").value).toBe('原文\t译文\n原文\t译文\n"a, b"\t"say ""hi"""');

    await page.click(buttonByText(page.host, "复制为 CSV"));
    expect(native.shell.commands("copy_text")[0].args).toEqual({ text: "原文,译文\n" });
    expect(message()).toBe("已复制为 CSV");

    confirmWith(true);
    await page.click(buttonByText(page.host, "删除"));
    expect(window.confirm).toHaveBeenCalledWith("删除术语表「Terms」？之后的翻译不再使用其中的术语。");
    expect(message()).toBe("已删除「Terms」");
    // The open form stays; saving it brings the glossary back under its id.
    await page.click("#pref-glossary-save-meta");
    expect(glossaries.map((g) => g.id)).toEqual([saved.id]);
    expect(message()).toBe("已保存「Terms」");
  });

  it("an import with no usable row keeps the entries and the form, with the native message", async () => {
    glossaries = [];
    await openTranslate({}, {
      glossary_import: () => {
        throw "没解析出任何术语，请检查是否为「原文,译文」两列";
      },
    });
    glossaries = [{ id: "glossary-1", name: "Kept", sourceLang: "", targetLang: "", entries: [{ source: "a", target: "b" }] }];
    await act(async () => setUiLocale("en")); // a language change loads the list again
    await act(async () => setUiLocale("zh-CN"));
    await settle();
    await page.click(buttonByText(page.host, "编辑"));
    await typeInto(page.$<HTMLTextAreaElement>("#pref-glossary-terms"), "");
    await page.click("#pref-glossary-save-import");
    expect(message()).toBe("没解析出任何术语，请检查是否为「原文,译文」两列");
    expect(page.$<HTMLInputElement>("#pref-glossary-name").value).toBe("Kept");
    expect(glossaries[0].entries).toEqual([{ source: "a", target: "b" }]);
  });
});
