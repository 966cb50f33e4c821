// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, flush } from "../app/testing/fake-shell";
import { createSettingsCommitter, LanguageSelect, saveSettingsPatch } from "./LanguageSelect";
import type { Settings } from "./settings-record";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type S = { targetLang: string; model: string; theme: string };
const initial: S = { targetLang: "zh-CN", model: "m0", theme: "dark" };

// A save the test settles by hand, one call at a time, in order.
function scriptedSave() {
  const calls: { patch: Partial<S>; resolve: (s: S) => void; reject: (e: unknown) => void }[] = [];
  const save = (patch: Partial<S>) => new Promise<S>((resolve, reject) => calls.push({ patch, resolve, reject }));
  return { calls, save };
}

function committer() {
  const script = scriptedSave();
  const shown: S[] = [];
  const c = createSettingsCommitter<S>(initial, script.save, (s) => shown.push(s));
  const outcomes: string[] = [];
  const commit = (patch: Partial<S>) =>
    c.commit(patch).then(
      () => outcomes.push(`ok ${JSON.stringify(patch)}`),
      (e) => outcomes.push(`failed ${JSON.stringify(patch)}: ${e} (showing ${JSON.stringify(c.current())})`),
    );
  return { c, ...script, shown, outcomes, commit };
}

describe("createSettingsCommitter", () => {
  it("shows a patch at once and saves one patch at a time, in commit order", async () => {
    const t = committer();
    void t.commit({ targetLang: "en" });
    void t.commit({ model: "m1" });
    expect(t.c.current()).toEqual({ targetLang: "en", model: "m1", theme: "dark" });
    expect(t.shown).toHaveLength(2);
    await flush();
    expect(t.calls.map((c) => c.patch)).toEqual([{ targetLang: "en" }]);
    t.calls[0].reject("boom");
    await flush();
    // The second save starts once the first has settled, failure or not.
    expect(t.calls.map((c) => c.patch)).toEqual([{ targetLang: "en" }, { model: "m1" }]);
  });

  it("keeps a key a later commit changed again when the earlier save fails", async () => {
    const t = committer();
    void t.commit({ model: "m1" });
    void t.commit({ model: "m2" });
    await flush();
    t.calls[0].reject("first failed");
    await flush();
    expect(t.c.current().model).toBe("m2");
    expect(t.outcomes).toEqual([`failed {"model":"m1"}: first failed (showing ${JSON.stringify({ ...initial, model: "m2" })})`]);
    const reply = { targetLang: "zh-CN", model: "m2-normalised", theme: "dark" };
    t.calls[1].resolve(reply);
    await flush();
    expect(t.c.current()).toEqual(reply);
  });

  it("rolls back only the failed commit's keys, before its promise rejects", async () => {
    const t = committer();
    void t.commit({ theme: "light" });
    await flush();
    t.calls[0].resolve({ ...initial, theme: "light" });
    await flush();
    void t.commit({ targetLang: "ja", model: "m9" });
    void t.commit({ model: "m10" });
    await flush();
    t.calls[1].reject("native text");
    await flush();
    // targetLang goes back to the stored value; model was committed again.
    expect(t.outcomes[1]).toBe(
      `failed {"targetLang":"ja","model":"m9"}: native text (showing ${JSON.stringify({ targetLang: "zh-CN", model: "m10", theme: "light" })})`,
    );
  });

  it("keeps every optimistic value until the last pending save succeeds, then shows its reply", async () => {
    const t = committer();
    void t.commit({ targetLang: "en" });
    void t.commit({ model: "m1" });
    await flush();
    t.calls[0].resolve({ ...initial, targetLang: "en" });
    await flush();
    expect(t.c.current()).toEqual({ targetLang: "en", model: "m1", theme: "dark" });
    const shownBefore = t.shown.length;
    // refresh is ignored while a save is pending.
    t.c.refresh({ targetLang: "fr", model: "x", theme: "light" });
    expect(t.shown).toHaveLength(shownBefore);
    expect(t.c.current().targetLang).toBe("en");
    const last = { targetLang: "en", model: "m1", theme: "system" };
    t.calls[1].resolve(last);
    await flush();
    expect(t.c.current()).toEqual(last);
    expect(t.outcomes).toEqual(['ok {"targetLang":"en"}', 'ok {"model":"m1"}']);
    // With the queue empty, refresh replaces what is shown and stored.
    const elsewhere = { targetLang: "fr", model: "x", theme: "light" };
    t.c.refresh(elsewhere);
    expect(t.c.current()).toEqual(elsewhere);
    expect(t.shown.at(-1)).toEqual(elsewhere);
    // ...and a later failure rolls back to it.
    void t.commit({ model: "y" });
    await flush();
    t.calls[2].reject("no");
    await flush();
    expect(t.c.current()).toEqual(elsewhere);
  });

  it("after a failure with nothing pending keeps what it showed", async () => {
    const t = committer();
    void t.commit({ model: "m1" });
    void t.commit({ targetLang: "en" });
    await flush();
    t.calls[0].resolve({ ...initial, model: "m1" });
    await flush();
    t.calls[1].reject("no");
    await flush();
    expect(t.c.current()).toEqual({ ...initial, model: "m1" });
    expect(t.shown.at(-1)).toEqual({ ...initial, model: "m1" });
  });
});

describe("saveSettingsPatch", () => {
  let shell: FakeShell;
  afterEach(() => {
    delete window.__KIVO__;
  });

  const stored = { ...initial, model: "native" } as unknown as Settings;

  it("lays the patch over the settings read just now and answers the applied record", async () => {
    shell = new FakeShell("settings").install();
    shell.replies.set("get_settings", () => stored);
    shell.replies.set("save_settings", (args) => ({ ...(args.settings as object), applied: true }));
    const reply = await saveSettingsPatch({ targetLang: "ja" });
    expect(shell.commands("save_settings").map((c) => c.args)).toEqual([
      { settings: { targetLang: "ja", model: "native", theme: "dark" } },
    ]);
    expect(reply).toEqual({ targetLang: "ja", model: "native", theme: "dark", applied: true });
  });

  it.each([
    ["get_settings", "设置锁不应中毒", 0],
    ["save_settings", "代理地址要以 http:// 开头", 1],
  ])("rolls a commit back with the native text when %s fails", async (failing, text, saves) => {
    shell = new FakeShell("settings").install();
    shell.replies.set("get_settings", () => stored);
    shell.replies.set("save_settings", (args) => args.settings);
    shell.replies.set(failing, () => {
      throw text;
    });
    const c = createSettingsCommitter(stored, saveSettingsPatch, () => {});
    await expect(c.commit({ targetLang: "ja" })).rejects.toBe(text);
    expect(c.current()).toEqual(stored);
    expect(shell.commands("save_settings")).toHaveLength(saves);
  });
});

describe("LanguageSelect", () => {
  it("lists the nine languages and reports the chosen code", () => {
    const host = document.createElement("div");
    const root = createRoot(host);
    const chosen: string[] = [];
    act(() => root.render(<LanguageSelect id="lang" value="ko" onChange={(code) => chosen.push(code)} />));
    const select = host.querySelector("select")!;
    expect([...select.options].map((o) => `${o.value}:${o.text}`)).toEqual([
      "zh-CN:简体中文", "zh-TW:繁體中文", "en:English", "ja:日本語", "ko:한국어",
      "fr:Français", "de:Deutsch", "es:Español", "ru:Русский",
    ]);
    expect(select.className).toBe("w-full rounded-control border px-2 py-1.5 text-sm");
    act(() => {
      select.value = "ja";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(chosen).toEqual(["ja"]);
    act(() => root.unmount());
  });
});
