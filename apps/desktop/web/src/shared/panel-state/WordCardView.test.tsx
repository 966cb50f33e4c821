// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { FakeShell } from "../../app/testing/fake-shell";
import { byText, click, render, type Rendered } from "../../app/testing/render";
import { readCard, WordCardView } from "./index";

let shown: Rendered | undefined;
afterEach(() => shown?.unmount());

const card = (more: Record<string, unknown>) =>
  readCard({ requestId: 1, word: "run", phonetic: null, senses: [], forms: [], examples: [], ...more })!;

describe("WordCardView", () => {
  it("shows the word, reading, senses, forms and examples", () => {
    new FakeShell().install();
    shown = render(
      <WordCardView
        card={card({
          phonetic: "/rʌn/",
          senses: [
            { partOfSpeech: "v.", definition: "跑" },
            { partOfSpeech: "", definition: "经营" },
          ],
          forms: ["ran", "run", "running"],
          examples: [{ source: "I run daily.", target: "我每天跑步。" }],
        })}
      />,
    );
    const text = [...shown.container.querySelectorAll("span, p, li")].map((e) => e.textContent);
    expect(text).toEqual(expect.arrayContaining(["run", "/rʌn/", "v.", "跑", "经营", "ran / run / running", "I run daily.", "我每天跑步。"]));
    // An empty part of speech shows the definition alone.
    expect(shown.container.querySelectorAll("li")[1].textContent).toBe("经营");
  });

  it("shows only the word row for a bare card", () => {
    new FakeShell().install();
    shown = render(<WordCardView card={card({ phonetic: "" })} />);
    expect(shown.container.querySelectorAll("ul, p")).toHaveLength(0);
    expect(shown.container.textContent).toBe("run朗读");
  });

  it("reads the word aloud and ignores a failure", async () => {
    const shell = new FakeShell().install();
    shell.replies.set("speak_text", () => {
      throw "无法启动 espeak-ng";
    });
    shown = render(<WordCardView card={card({})} />);
    await click(byText(shown.container, "朗读"));
    expect(shell.commands("speak_text").map((c) => c.args)).toEqual([{ text: "run" }]);
    expect(shown.container.textContent).toBe("run朗读");
  });
});
