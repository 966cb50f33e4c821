// @vitest-environment jsdom
// The text field of the settings rows: it commits on leaving and on Enter,
// never while typing, keeps the user's text over a refresh, refuses what is no
// number, and takes back its text when the save fails.
import { act, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { render, settle, type Rendered } from "../../app/testing/page-harness";
import { PrefTextInput } from "./controls";

let page: Rendered;
afterEach(() => page.unmount());

interface Harness {
  commits: string[];
  errors: (string | null)[];
  setValue(v: string): void;
  outcome: (text: string) => unknown;
}

async function field(props: { type?: string; initial?: string; badInputMessage?: string } = {}) {
  const h: Harness = { commits: [], errors: [], setValue: () => {}, outcome: () => undefined };
  function Host() {
    const [value, setValue] = useState(props.initial ?? "5");
    h.setValue = setValue;
    return (
      <PrefTextInput
        id="f"
        value={value}
        type={props.type}
        badInputMessage={props.badInputMessage}
        onError={(e) => h.errors.push(e)}
        onCommit={(text) => {
          h.commits.push(text);
          return h.outcome(text);
        }}
      />
    );
  }
  page = await render(<Host />);
  return h;
}

const input = () => page.$<HTMLInputElement>("#f");

async function type(text: string) {
  await act(async () => {
    input().focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input(), text);
    input().dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const blur = () => act(async () => input().blur());
const enter = () => act(async () => void input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));

describe("PrefTextInput", () => {
  it("commits the raw text on Enter and on leaving, and nothing when the text is unchanged", async () => {
    const h = await field();
    await type(" 12 ");
    expect(h.commits).toEqual([]);
    await enter();
    expect(h.commits).toEqual([" 12 "]);
    expect(h.errors).toEqual([null]);
    await type("5");
    await blur();
    expect(h.commits).toEqual([" 12 "]);
  });

  it("keeps the typed text over a refresh while focused, and takes a new value once left", async () => {
    const h = await field();
    await type("7");
    await act(async () => h.setValue("9"));
    expect(input().value).toBe("7");
    h.outcome = () => new Promise(() => {});
    await blur();
    expect(h.commits).toEqual(["7"]);
    await act(async () => h.setValue("8"));
    expect(input().value).toBe("8");
  });

  it("puts the earlier text back and reports the failure when the save fails", async () => {
    const h = await field();
    h.outcome = () => Promise.reject("代理地址要以 http:// 开头");
    await type("socks://x");
    await blur();
    await settle();
    expect(input().value).toBe("5");
    expect(h.errors).toEqual([null, "代理地址要以 http:// 开头"]);
  });

  it("refuses what the browser cannot read as a number, with the caller's message", async () => {
    const h = await field({ type: "number", badInputMessage: "不是有效的数字，没有保存。" });
    await type("");
    Object.defineProperty(input(), "validity", { value: { badInput: true } });
    await blur();
    expect(h.commits).toEqual([]);
    expect(h.errors).toEqual(["不是有效的数字，没有保存。"]);
  });
});
