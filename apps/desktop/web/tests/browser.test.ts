// The embedded pages in a real browser, served with the bytes, media types
// and policy that the shell's page protocol gives them.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { pageServerPath, startPageBench, type PageBench } from "./page-server";

const pages = ["panel", "quick", "compose", "compare", "settings", "history", "onboarding"];

// A 1 x 1 red PNG.
const DATA_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

describe.skipIf(!pageServerPath)("embedded pages in the browser", () => {
  let bench: PageBench;
  let origin = "";
  let browser: Browser;

  beforeAll(async () => {
    bench = await startPageBench();
    ({ origin, browser } = bench);
  });

  afterAll(async () => {
    await bench?.close();
  });

  // Opens a page and records every policy violation it reports.
  async function open(name: string): Promise<{ page: Page; violations: string[] }> {
    const page = await browser.newPage();
    const violations: string[] = [];
    page.on("console", (m) => {
      if (m.text().includes("Content Security Policy")) violations.push(m.text());
    });
    const response = await page.goto(`${origin}/${name}.html`);
    expect(response?.status()).toBe(200);
    expect(response?.headers()["content-type"]).toBe("text/html");
    expect(response?.headers()["content-security-policy"]).toContain("script-src 'self' 'sha256-");
    return { page, violations };
  }

  it.each(pages)("%s.html loads its modules and stylesheet and renders", async (name) => {
    const { page, violations } = await open(name);
    await page.waitForSelector("#root > main", { state: "attached" });
    const sheets = await page.evaluate(() =>
      [...document.styleSheets].map((s) => ({ href: s.href ?? "", rules: s.cssRules.length })),
    );
    expect(sheets).toHaveLength(1);
    expect(sheets[0].href).toMatch(/\/assets\/app-[A-Za-z0-9_-]{8}\.css$/);
    expect(sheets[0].rules).toBeGreaterThan(0);
    expect(violations).toEqual([]);
    await page.close();
  });

  it("refuses every fetch, inline scripts and foreign images; shows data: images", async () => {
    const { page } = await open("settings");
    await page.waitForSelector("#root > main", { state: "attached" });
    const result = await page.evaluate(
      async ({ png, elsewhere }) => {
        const violated: string[] = [];
        document.addEventListener("securitypolicyviolation", (e) => violated.push(e.effectiveDirective));
        const tryFetch = async (url: string) => {
          try {
            await fetch(url);
            return "fetched";
          } catch {
            return "refused";
          }
        };
        const loads = (src: string) =>
          new Promise<boolean>((resolve) => {
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth === 1);
            img.onerror = () => resolve(false);
            img.src = src;
          });
        const sameOrigin = await tryFetch("/panel.html");
        const otherOrigin = await tryFetch(elsewhere);
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true";
        document.head.append(script);
        const dataImage = await loads(png);
        const foreignImage = await loads(`${elsewhere}/x.png`);
        // The reports come a moment after the refusals, later on a busy machine.
        const reported = ["connect-src", "img-src", "script-src-elem"];
        for (let waited = 0; waited < 20000 && !reported.every((d) => violated.includes(d)); waited += 50)
          await new Promise((r) => setTimeout(r, 50));
        return {
          sameOrigin,
          otherOrigin,
          inlineRan: (window as { __inlineRan?: boolean }).__inlineRan === true,
          dataImage,
          foreignImage,
          violated: [...new Set(violated)].sort(),
        };
      },
      { png: DATA_PNG, elsewhere: origin.replace("127.0.0.1", "localhost") },
    );
    expect(result).toEqual({
      sameOrigin: "refused",
      otherOrigin: "refused",
      inlineRan: false,
      dataImage: true,
      foreignImage: false,
      violated: ["connect-src", "img-src", "script-src-elem"],
    });
    await page.close();
  });

  it("answers a path that is not embedded with a plain-text error", async () => {
    const page = await browser.newPage();
    for (const path of ["/", "/index.html", "/PANEL.html"]) {
      const response = await page.goto(`${origin}${path}`);
      expect(response?.status(), path).toBe(404);
      expect(response?.headers()["content-type"]).toMatch(/^text\/plain/);
      expect(response?.headers()["content-security-policy"]).toBeUndefined();
    }
    await page.close();
  });
});
