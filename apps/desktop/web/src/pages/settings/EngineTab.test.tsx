// @vitest-environment jsdom
// The Engine tab inside the settings page against a fake native side: the
// provider choice, the key row, the model list whose late answers are
// dropped, the refused endpoint, the scene rows and the fallback order.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setUiLocale } from "../../app/locale";
import { buttonByText, deferred, fakeNative, render, settle, type FakeNative, type Rendered } from "../../app/testing/page-harness";
import { type as typeInto } from "../../app/testing/render";
import type { Settings } from "../../shared/settings-record";
import { SettingsPage } from "./SettingsPage";

let native: FakeNative;
let page: Rendered;

beforeEach(() => setUiLocale("zh-CN"));
afterEach(() => {
  page?.unmount();
  delete window.__KIVO__;
});

async function openEngine(settings: Partial<Settings> = {}, replies: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  native = fakeNative("settings", settings);
  for (const [command, reply] of Object.entries(replies)) native.shell.replies.set(command, reply);
  page = await render(<SettingsPage />);
  await page.click("#pref-tab-engine");
}

const saves = () => native.shell.commands("save_settings").map((c) => c.args.settings as Settings);
const banner = () => page.host.querySelector("[role=alert]")?.textContent ?? null;
const rowOf = (id: string) => page.$(`#${id}`).closest(".px-4")!.textContent;
async function blur(element: HTMLElement) {
  await act(async () => {
    element.focus();
    element.blur();
  });
  await settle();
}

describe("provider and key", () => {
  it("a provider choice saves its default model and shows the rows that provider needs", async () => {
    await openEngine({ model: "gpt-4o" });
    const rows = () => [...page.host.querySelectorAll("main label[for]")].map((l) => l.getAttribute("for"));
    expect(rows()).toEqual(["pref-provider", "pref-api-key", "pref-model"]);
    await page.choose("#pref-provider", "azure");
    expect(rows()).toEqual(["pref-provider", "pref-api-key", "pref-azure", "pref-model"]);
    expect(page.text()).toContain("Azure 填的是你的「部署名」，不是模型名。");
    await page.choose("#pref-provider", "custom");
    expect(rows()).toEqual(["pref-provider", "pref-api-key", "pref-custom-base", "pref-model"]);
    await page.choose("#pref-provider", "ollama");
    expect(rows()).toEqual(["pref-provider", "pref-model"]);
    expect(page.text()).toContain("本机模型，不需要 Key，内容不出这台电脑。");
    expect(page.$<HTMLInputElement>("#pref-model").placeholder).toBe("");
    expect(saves().map((s) => [s.providerId, s.model])).toEqual([
      ["azure", ""],
      ["custom", ""],
      ["ollama", ""],
    ]);
    // The catalogue's local marker is shown once.
    expect([...page.$<HTMLSelectElement>("#pref-provider").options].map((o) => o.text)).toContain("Ollama（本机）");
  });

  it("saves the trimmed key and forgets it; a failure shows under the row and keeps what was typed", async () => {
    await openEngine({}, { key_status: () => false });
    const field = page.$<HTMLInputElement>("#pref-api-key");
    const save = page.$<HTMLButtonElement>("#pref-api-key-save");
    await typeInto(field, "   ");
    expect(save.disabled).toBe(true);
    native.shell.replies.set("save_api_key", () => {
      throw "凭据存储不可用：locked";
    });
    await typeInto(field, "  sk-test  ");
    await page.click(save);
    expect(rowOf("pref-api-key")).toContain("凭据存储不可用：locked");
    expect(field.value).toBe("  sk-test  ");
    native.shell.replies.set("save_api_key", () => null);
    await page.click(save);
    expect(native.shell.commands("save_api_key").at(-1)!.args).toEqual({ providerId: "openai", apiKey: "sk-test" });
    expect(field.value).toBe("");
    expect(field.placeholder).toBe("已配置");
    expect(page.$("nav #pref-tab-engine").querySelector("[title]")).toBeNull();
    // Removal, without asking; the dot comes back.
    native.shell.replies.set("delete_api_key", () => null);
    await page.click("#pref-api-key-clear");
    expect(native.shell.commands("delete_api_key")[0].args).toEqual({ providerId: "openai" });
    expect(field.placeholder).toBe("粘贴你的 API Key");
    expect(page.$("nav #pref-tab-engine").querySelector("[title]")).not.toBeNull();
    await page.click(buttonByText(page.host, "获取 OpenAI 的 API Key ↗"));
    expect(native.shell.commands("open_external")[0].args).toEqual({ url: "https://openai.example/keys" });
  });
});

describe("late key status", () => {
  // The status of the newly chosen provider is asked, and answers "none" only
  // after the user has saved (or removed) its key: the answer is stale.
  it.each([
    ["a save", false, "save_api_key", "已配置。留空就保持不变。", false],
    ["a removal", true, "delete_api_key", "还没有配置。不配就无法翻译。", true],
  ])("an answer asked before %s is dropped", async (_, lateAnswer, command, hint, dot) => {
    const late = deferred<boolean>();
    await openEngine({}, { key_status: (args) => (args.providerId === "deepseek" ? late.promise : true) });
    native.shell.replies.set(command, () => null);
    await page.choose("#pref-provider", "deepseek");
    if (command === "save_api_key") {
      await typeInto(page.$<HTMLInputElement>("#pref-api-key"), "sk-deep");
      await page.click("#pref-api-key-save");
    } else {
      // Until the answer the row still shows the previous provider's state, with its removal button.
      await page.click("#pref-api-key-clear");
    }
    expect(native.shell.commands(command).at(-1)!.args.providerId).toBe("deepseek");
    late.resolve(lateAnswer);
    await settle();
    expect(rowOf("pref-api-key")).toContain(hint);
    expect(page.$("nav #pref-tab-engine").querySelector("[title]") !== null).toBe(dot);
  });
});

describe("model list", () => {
  it("drops the answer of a fetch for the provider chosen before", async () => {
    const running = deferred<string[]>();
    await openEngine({}, { list_models: () => running.promise });
    await page.click("#pref-fetch-models");
    await page.choose("#pref-provider", "deepseek");
    running.resolve(["gpt-late"]);
    await settle();
    expect(page.text()).not.toContain("找到");
    expect([...page.host.querySelectorAll("#pref-models option")].map((o) => o.getAttribute("value"))).toEqual(["deepseek-chat"]);
  });

  it("drops a late failure too, and shows a current one in place of the hint", async () => {
    const running = deferred<string[]>();
    await openEngine({}, { list_models: () => running.promise });
    await page.click("#pref-fetch-models");
    await page.choose("#pref-provider", "deepseek");
    running.reject("网络不可达：refused");
    await settle();
    expect(page.text()).toContain("可以直接填模型名；列表只是建议。");
    native.shell.replies.set("list_models", () => {
      throw "缺少 API Key";
    });
    await page.click("#pref-fetch-models");
    expect(page.text()).toContain("获取模型列表失败：缺少 API Key");
    native.shell.replies.set("list_models", () => []);
    await page.click("#pref-fetch-models");
    expect(page.text()).toContain("这个 Key 下没有可用的模型。");
    native.shell.replies.set("list_models", () => ["a-model", "b-model"]);
    await page.click("#pref-fetch-models");
    expect(page.text()).toContain("找到 2 个模型。");
    expect([...page.host.querySelectorAll("#pref-models option")].map((o) => o.getAttribute("value"))).toEqual(["a-model", "b-model"]);
  });
});

describe("endpoints", () => {
  it("a refused address shows the native text in its row and the banner, the stored one back in the field", async () => {
    const refusal = "自定义端点 的地址必须以 https:// 开头（本机 localhost / 127.0.0.1 除外），否则 API Key 会以明文发出（当前填的是「http://example.com/v1」）。";
    await openEngine({ providerId: "custom", model: "", customBaseUrl: "https://ok.example/v1" }, {
      save_settings: () => {
        throw refusal;
      },
    });
    const field = page.$<HTMLInputElement>("#pref-custom-base");
    await typeInto(field, "http://example.com/v1");
    await blur(field);
    expect(banner()).toBe(`没能保存：${refusal}`);
    expect(rowOf("pref-custom-base")).toContain(refusal);
    expect(field.value).toBe("https://ok.example/v1");
  });

  it("the Azure field sets only its own entry of the map", async () => {
    await openEngine({ providerId: "azure", model: "", providerBaseUrls: { openai: "https://proxy.example/v1" } });
    const field = page.$<HTMLInputElement>("#pref-azure");
    await typeInto(field, "https://r.openai.azure.com");
    await blur(field);
    expect(saves().at(-1)!.providerBaseUrls).toEqual({ openai: "https://proxy.example/v1", azure: "https://r.openai.azure.com" });
  });
});

describe("scene rows and fallbacks", () => {
  it("each blur saves its own row; a blank model stores null and no marker", async () => {
    await openEngine({
      sceneModels: { selection: { providerId: "openai", model: "gpt-4o" }, compose: null, silentReplace: null, ocr: null, compare: [], wordCard: null },
    });
    expect(page.host.querySelectorAll("[role=img][aria-label=已单独设置]")).toHaveLength(1);
    // Leaving a row without a change still saves once.
    await blur(page.$("#pref-scene-compose-provider"));
    expect(saves()).toHaveLength(1);
    await page.choose("#pref-scene-ocr-provider", "deepseek");
    await blur(page.$("#pref-scene-ocr-provider"));
    expect(saves().at(-1)!.sceneModels.ocr).toBeNull();
    await typeInto(page.$<HTMLInputElement>("#pref-scene-ocr-model"), "deepseek-chat");
    await blur(page.$("#pref-scene-ocr-model"));
    expect(saves().at(-1)!.sceneModels).toMatchObject({
      selection: { providerId: "openai", model: "gpt-4o" },
      ocr: { providerId: "deepseek", model: "deepseek-chat" },
    });
    expect(page.host.querySelectorAll("[role=img][aria-label=已单独设置]")).toHaveLength(2);
    await typeInto(page.$<HTMLInputElement>("#pref-scene-selection-model"), "");
    await blur(page.$("#pref-scene-selection-model"));
    expect(saves().at(-1)!.sceneModels.selection).toBeNull();
    expect(page.host.querySelectorAll("[role=img][aria-label=已单独设置]")).toHaveLength(1);
    expect(page.$<HTMLSelectElement>("#pref-scene-selection-provider").value).toBe("openai");
  });

  it("adds, reorders and removes fallbacks, each change saved whole", async () => {
    await openEngine();
    expect(page.text()).toContain("还没有备用模型，首选失败时会直接报错。");
    const add = page.$<HTMLButtonElement>("#pref-fallback-add");
    for (const [provider, model] of [["deepseek", "deepseek-chat"], ["openai", "gpt-4o"]]) {
      await page.choose("#pref-fallback-provider", provider);
      expect(add.disabled).toBe(true);
      await typeInto(page.$<HTMLInputElement>("#pref-fallback-model"), model);
      await page.click(add);
    }
    expect(page.$<HTMLInputElement>("#pref-fallback-model").value).toBe("");
    await page.click(page.$('#pref-fallback button[aria-label="↑ 1"]'));
    await page.click(page.$('#pref-fallback button[aria-label="↑ 2"]'));
    expect(page.$("#pref-fallback ul").textContent).toContain("1.openai · gpt-4o");
    await page.click(buttonByText(page.$("#pref-fallback ul"), "删除"));
    const lists = saves().map((s) => s.fallbackModels.map((r) => r.model));
    expect(lists).toEqual([
      ["deepseek-chat"],
      ["deepseek-chat", "gpt-4o"],
      ["deepseek-chat", "gpt-4o"],
      ["gpt-4o", "deepseek-chat"],
      ["deepseek-chat"],
    ]);
  });
});
