// @vitest-environment jsdom
// The welcome guide against a fake native side: its load, the model step's
// key and local model, the permissions, the practice run, and finishing only
// after every save the guide started.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setUiLocale } from "../../app/locale";
import { buttonByText, deferred, fakeNative, render, settle, type FakeNative, type Rendered } from "../../app/testing/page-harness";
import { practiceSentence } from "./guide";
import { OnboardingPage } from "./OnboardingPage";

let native: FakeNative;
let page: Rendered | undefined;

beforeEach(() => {
  setUiLocale("zh-CN");
  native = fakeNative("onboarding");
  native.shell.replies.set("key_status", () => false);
  native.shell.replies.set("finish_onboarding", () => null);
  native.shell.replies.set("save_api_key", () => null);
  native.shell.replies.set("quick_translate", () => null);
  native.shell.replies.set("list_models", () => ["llama3.2", "qwen2.5"]);
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  delete window.__KIVO__;
});

const open = async () => (page = await render(<OnboardingPage />));
const goTo = async (title: string) => {
  for (let i = 0; i < 5 && !page!.$("li[aria-current=step]").textContent!.startsWith(title); i++) {
    await page!.click("#kivo-onboarding-next");
  }
};
const notice = () => page!.host.querySelector("[role=status]")?.textContent ?? null;
const saves = () => native.shell.commands("save_settings").map((c) => c.args.settings as Record<string, unknown>);
async function typeInto(selector: string, text: string) {
  const input = page!.$<HTMLInputElement>(selector);
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("loading", () => {
  it("asks the catalogue, settings and trust together, then the key, then screen capture", async () => {
    await open();
    expect(native.shell.calls.map((c) => c.command)).toEqual([
      "provider_catalog", "get_settings", "accessibility_trusted", "key_status", "ocr_permission",
    ]);
    expect(page!.$("header").textContent).toBe("欢迎使用 kivo第 1 步 / 共 5 步 · 已完成 3欢迎 ✓语言 ✓模型权限 ✓试一试");
    expect(page!.text()).toContain("Alt+Super+A / Alt Alt");
  });

  it("shows the failure of reading the settings and nothing else", async () => {
    native.shell.replies.set("get_settings", () => {
      throw "设置锁不应中毒";
    });
    await open();
    expect(page!.text()).toBe("读取设置失败：设置锁不应中毒");
    expect(native.shell.commands("key_status")).toHaveLength(0);
  });
});

describe("the model step", () => {
  it("a key saved for another provider switches the settings to it and its default model", async () => {
    await open();
    await goTo("模型");
    expect(page!.$<HTMLButtonElement>("#kivo-onboarding-save").disabled).toBe(true);
    await page!.choose("#kivo-onboarding-provider", "deepseek");
    await typeInto("#kivo-onboarding-key", "  sk-test  ");
    await page!.click("#kivo-onboarding-save");
    expect(native.shell.commands("save_api_key")[0].args).toEqual({ providerId: "deepseek", apiKey: "sk-test" });
    expect(page!.$<HTMLInputElement>("#kivo-onboarding-key").value).toBe("");
    expect(page!.$<HTMLInputElement>("#kivo-onboarding-key").placeholder).toBe("已配置（重新填写可替换）");
    expect(notice()).toBe("已保存 DeepSeek 的 Key");
    expect(saves().map((s) => [s.providerId, s.model])).toEqual([["deepseek", "deepseek-chat"]]);

    // A key for a provider without a default model leaves the model empty.
    await page!.choose("#kivo-onboarding-provider", "azure");
    await typeInto("#kivo-onboarding-key", "az");
    await page!.click("#kivo-onboarding-save");
    expect(saves().map((s) => [s.providerId, s.model])).toEqual([["deepseek", "deepseek-chat"], ["azure", ""]]);
    // After a key, a found local model changes nothing.
    await page!.click("#kivo-onboarding-detect");
    expect(saves()).toHaveLength(2);
    expect(notice()).toBe("检测到本机模型：llama3.2");
  });

  it("a refused key shows the keyring's text and saves no settings", async () => {
    native.shell.replies.set("save_api_key", () => {
      throw "凭据存储不可用：locked";
    });
    await open();
    await goTo("模型");
    await typeInto("#kivo-onboarding-key", "sk");
    await page!.click("#kivo-onboarding-save");
    expect(notice()).toBe("凭据存储不可用：locked");
    expect(saves()).toEqual([]);
  });

  it.each([
    ["a model found", () => ["llama3.2"], "检测到本机模型：llama3.2", [["ollama", "llama3.2"]]],
    ["none downloaded", () => [], "Ollama 在运行，但还没有下载任何模型", []],
    ["no server", () => { throw "网络不可达：connection refused"; }, "没检测到 Ollama。确认它已启动（ollama serve）再试一次", []],
  ])("detecting Ollama with %s", async (_, reply, text, patches) => {
    native.shell.replies.set("list_models", reply);
    await open();
    await goTo("模型");
    await page!.click("#kivo-onboarding-detect");
    expect(native.shell.commands("list_models")[0].args).toEqual({ providerId: "ollama" });
    expect(notice()).toBe(text);
    expect(saves().map((s) => [s.providerId, s.model])).toEqual(patches);
  });

  it("with the getKey link, opens the provider's key page", async () => {
    await open();
    await goTo("模型");
    await page!.click(buttonByText(page!.host, "去 OpenAI 申请 Key"));
    expect(native.shell.commands("open_external")[0].args).toEqual({ url: "https://openai.example/keys" });
  });
});

describe("permissions and practice", () => {
  it("rechecks and requests, keeping the state when a query fails", async () => {
    native.shell.replies.set("accessibility_trusted", () => false);
    native.shell.replies.set("ocr_request_permission", () => true);
    await open();
    await goTo("权限");
    const cards = () => [...page!.host.querySelectorAll("section")].map((s) => s.querySelector("h2 + span")!.textContent);
    expect(cards()).toEqual(["未授权", "已授权"]);
    native.shell.replies.set("accessibility_trusted", () => {
      throw "gone";
    });
    await page!.click("#kivo-onboarding-recheck");
    expect(cards()).toEqual(["未授权", "已授权"]);
    native.shell.replies.set("accessibility_trusted", () => true);
    await page!.click("#kivo-onboarding-recheck");
    await page!.click(buttonByText(page!.host, "请求授权"));
    expect(cards()).toEqual(["已授权", "已授权"]);
    expect(native.shell.commands("ocr_request_permission")).toHaveLength(1);
  });

  it("runs the practice sentence, warns without an engine, and still finishes", async () => {
    await open();
    await goTo("试一试");
    expect(page!.text()).toContain("还没有可用的引擎");
    await page!.click("#kivo-onboarding-practice");
    expect(native.shell.commands("quick_translate")[0].args).toEqual({ text: practiceSentence });
    expect(notice()).toBe("浮窗应该已经出现了——那是真实的翻译结果");
    expect(page!.$("li[aria-current=step]").textContent).toBe("试一试 ✓");
    await page!.click("#kivo-onboarding-finish");
    expect(native.shell.commands("finish_onboarding")).toHaveLength(1);
  });

  it("shows a failed finish on the notice line", async () => {
    native.shell.replies.set("finish_onboarding", () => {
      throw "No space left on device";
    });
    await open();
    await page!.click("#kivo-onboarding-skip");
    expect(notice()).toBe("No space left on device");
  });
});

describe("finishing waits for the saves", () => {
  it("sends finish_onboarding only after a language change has been saved, even a failed one", async () => {
    const save = deferred();
    native.shell.replies.set("save_settings", () => save.promise);
    await open();
    await goTo("语言");
    await page!.choose("#kivo-onboarding-target", "ja");
    await page!.click("#kivo-onboarding-skip");
    expect(native.shell.commands("finish_onboarding")).toHaveLength(0);
    save.reject("磁盘已满");
    await settle();
    expect(native.shell.commands("finish_onboarding")).toHaveLength(1);
    expect(page!.$<HTMLSelectElement>("#kivo-onboarding-target").value).toBe("zh-CN");
  });

  it("also waits for a save of the committer that a language change replaced", async () => {
    const save = deferred();
    native.shell.replies.set("save_settings", () => save.promise);
    await open();
    await goTo("语言");
    await page!.choose("#kivo-onboarding-secondary", "ja");
    // The interface language changes: the guide loads again with a new committer.
    await act(async () => setUiLocale("en"));
    await settle();
    expect(native.shell.commands("provider_catalog")).toHaveLength(2);
    await page!.click("#kivo-onboarding-skip");
    expect(native.shell.commands("finish_onboarding")).toHaveLength(0);
    save.resolve({ ...native.stored, secondaryTargetLang: "ja" });
    await settle();
    expect(native.shell.commands("finish_onboarding")).toHaveLength(1);
  });
});
