// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ipcClient, ipcCommands } from "./ipc";
import { FakeShell } from "./testing/fake-shell";

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell("panel").install();
});
afterEach(() => {
  delete window.__KIVO__;
});

const camel = (command: string) => command.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

describe("ipcClient", () => {
  it("has one method per command, named by the command in camelCase", () => {
    expect(ipcCommands).toHaveLength(65);
    expect(new Set(ipcCommands.map(([, command]) => command)).size).toBe(65);
    for (const [method, command] of ipcCommands) expect(method).toBe(camel(command));
    expect(Object.keys(ipcClient).sort()).toEqual(ipcCommands.map(([m]) => m).sort());
  });

  it.each([
    ["composeTranslate with no overrides", () => ipcClient.composeTranslate("x"),
      { text: "x", sourceLang: null, targetLang: null, providerId: null, model: null, styleId: null }],
    ["composeTranslate with a model", () => ipcClient.composeTranslate("x", { model: "m" }),
      { text: "x", sourceLang: null, targetLang: null, providerId: null, model: "m", styleId: null }],
    ["composeTranslate with an extra key", () => ipcClient.composeTranslate("x", { targetLang: "ja", extra: 1 }),
      { text: "x", sourceLang: null, targetLang: "ja", providerId: null, model: null, styleId: null, extra: 1 }],
    ["openComposeWith without a translation", () => ipcClient.openComposeWith("t"), { text: "t" }],
    ["retranslate with null overrides", () => ipcClient.retranslate("t", null, null, null, null),
      { text: "t", providerId: null, model: null, styleId: null, mode: null }],
    ["retranslate in ocr mode", () => ipcClient.retranslate("t", "p", "m", null, "ocr"),
      { text: "t", providerId: "p", model: "m", styleId: null, mode: "ocr" }],
    ["a method without parameters", () => ipcClient.getSettings(), {}],
    ["historyQuery in parameter order", () => ipcClient.historyQuery({ query: "q", sourceApp: null, model: null }, 50, 0),
      { filter: { query: "q", sourceApp: null, model: null }, limit: 50, offset: 0 }],
    ["favoritesList leaving out offset", () => ipcClient.favoritesList(20), { limit: 20 }],
    ["setPaused", () => ipcClient.setPaused(false), { paused: false }],
  ] as const)("%s sends exactly its argument object", async (_, call, expected) => {
    shell.replies.set("compose_translate", () => null);
    await Promise.resolve(call()).catch(() => {});
    const sent = shell.calls.at(-1)!;
    expect(sent.args).toStrictEqual(expected);
  });

  it("passes replies and error texts through untouched", async () => {
    const reply = { theme: "dark", nested: [1, null] };
    shell.replies.set("get_settings", () => reply);
    shell.replies.set("copy_text", () => {
      throw "剪贴板不可用";
    });
    await expect(ipcClient.getSettings()).resolves.toBe(reply);
    await expect(ipcClient.copyText("a")).rejects.toBe("剪贴板不可用");
    expect(shell.commands("copy_text")[0].args).toEqual({ text: "a" });
  });

  it("fails every call outside the shell", async () => {
    delete window.__KIVO__;
    await expect(ipcClient.appVersion()).rejects.toBe("not running inside the kivo shell");
  });
});
