// The embedded pages in a real browser, served with the bytes, media types
// and policy that the shell's page protocol gives them.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const serverPath = process.env.KIVO_PAGE_SERVER;
const chromiumPath = process.env.KIVO_CHROMIUM ?? "/usr/bin/chromium";

const pages = ["panel", "quick", "compose", "compare", "settings", "history", "onboarding"];

// A 1 x 1 red PNG.
const DATA_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

describe.skipIf(!serverPath)("embedded pages in the browser", () => {
  let server: ChildProcessWithoutNullStreams;
  let origin = "";
  let browser: Browser;

  beforeAll(async () => {
    server = spawn(serverPath!, [], { stdio: "pipe" });
    const line = await new Promise<string>((resolve, reject) => {
      const lines = createInterface({ input: server.stdout });
      lines.once("line", resolve);
      server.once("error", reject);
      server.once("exit", (code) => reject(new Error(`page server exited with ${code}`)));
    });
    const port = /^listening (\d+)$/.exec(line)?.[1];
    if (!port) throw new Error(`page server said: ${line}`);
    origin = `http://127.0.0.1:${port}`;
    browser = await chromium.launch({
      executablePath: chromiumPath,
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    });
  });

  afterAll(async () => {
    await browser?.close();
    server?.kill();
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
    await page.waitForSelector("#root > main", { state: "attached", timeout: 10_000 });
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
        await new Promise((r) => setTimeout(r, 100));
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
