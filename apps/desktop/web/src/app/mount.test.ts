// @vitest-environment jsdom
import { createElement } from "react";
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mountPage } from "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
});

describe("mountPage", () => {
  it("renders the page's root component into #root", () => {
    document.body.innerHTML = '<div id="root"></div>';
    const Page = () => createElement("main", { id: "page" }, "ok");
    act(() => {
      mountPage("panel.html", Page);
    });
    expect(document.querySelector("#root > #page")?.textContent).toBe("ok");
  });

  it.each([
    ["panel.html", undefined, "missing #root mount point: panel.html is broken"],
    ["history.html", undefined, "missing #root mount point: history.html is broken"],
    ["settings.html", "missing #root in settings.html", "missing #root in settings.html"],
  ])("without #root %s throws and renders nothing", (name, message, expected) => {
    document.body.innerHTML = '<div id="other"></div>';
    expect(() => mountPage(name, () => createElement("main"), message)).toThrow(expected);
    expect(document.body.innerHTML).toBe('<div id="other"></div>');
  });
});
