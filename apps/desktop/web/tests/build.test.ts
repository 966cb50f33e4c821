// The built documents and modules: what the shell embeds and serves.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { init, parse } from "es-module-lexer";
import { JSDOM } from "jsdom";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The build under test: the one the build system made (KIVO_WEB_DIST), or a
// fresh one in a temporary folder when run on its own.
let dist = process.env.KIVO_WEB_DIST ?? "";
let scratch = "";

beforeAll(async () => {
  if (dist && existsSync(dist)) return;
  scratch = mkdtempSync(join(tmpdir(), "kivo-pages-"));
  dist = scratch;
  // The test runner sets NODE_ENV=test, which would bundle development code.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  process.env.KIVO_WEB_OUT = scratch;
  try {
    const { build } = await import("vite");
    await build({ configFile: join(__dirname, "..", "vite.config.ts"), mode: "production", logLevel: "warn" });
  } finally {
    process.env.NODE_ENV = nodeEnv;
    delete process.env.KIVO_WEB_OUT;
  }
});

afterAll(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const TAG = "[A-Za-z0-9_-]{8}";

const documents = [
  { page: "panel", title: "kivo", surface: "panel", preload: ["app", "panel-state"] },
  { page: "compose", title: "kivo 撰写", surface: "compose", preload: ["app", "panel-state", "languages"] },
  { page: "quick", title: "kivo", surface: "settings", preload: ["app"] },
  { page: "compare", title: "kivo 对比", surface: "settings", preload: ["app", "hotkey-format"] },
  { page: "history", title: "kivo 翻译历史", surface: "settings", preload: ["app", "history-format"] },
  {
    page: "settings",
    title: "kivo 设置",
    surface: "settings",
    // history-format: the Advanced tab's usage line.
    preload: ["app", "languages", "LanguageSelect", "history-format", "hotkey-format"],
  },
  {
    page: "onboarding",
    title: "欢迎使用 kivo",
    surface: "settings",
    preload: ["app", "languages", "LanguageSelect", "hotkey-format"],
  },
];

// What each module imports, by module name.
const moduleGraph: Record<string, string[]> = {
  app: [],
  "panel-state": ["app"],
  languages: [],
  LanguageSelect: ["app", "languages"],
  "hotkey-format": [],
  "history-format": [],
  panel: ["app", "panel-state"],
  compose: ["app", "panel-state", "languages"],
  quick: ["app"],
  compare: ["app", "hotkey-format"],
  history: ["app", "history-format"],
  settings: ["app", "LanguageSelect", "history-format", "languages", "hotkey-format"],
  onboarding: ["app", "LanguageSelect", "hotkey-format"],
};

function assetNames(): string[] {
  return readdirSync(join(dist, "assets")).sort();
}

// "/assets/panel-state-Ab3_x-Yz.js" -> "panel-state"
function moduleName(path: string): string {
  const m = new RegExp(`^(?:/assets/|\\./)?(.+)-${TAG}\\.js$`).exec(path);
  if (!m) throw new Error(`not a tagged module path: ${path}`);
  return m[1];
}

describe("documents", () => {
  it.each(documents)("$page.html has the page skeleton", ({ page, title, surface, preload }) => {
    const html = readFileSync(join(dist, `${page}.html`), "utf8");
    expect(html.startsWith("<!doctype html>")).toBe(true);
    const doc = new JSDOM(html).window.document;
    const root = doc.documentElement;
    expect(root.getAttribute("lang")).toBe("zh-CN");
    expect(root.getAttribute("data-surface")).toBe(surface);
    expect(root.hasAttribute("data-theme")).toBe(false);

    const head = [...doc.head.children].map((e) => e.tagName.toLowerCase());
    expect(head).toEqual([
      "meta",
      "meta",
      "title",
      "script",
      ...preload.map(() => "link"),
      "link",
    ]);
    expect(doc.querySelector("meta[charset]")?.getAttribute("charset")?.toLowerCase()).toBe("utf-8");
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
    expect(doc.title).toBe(title);

    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts).toHaveLength(1);
    expect(scripts[0].getAttribute("type")).toBe("module");
    expect(scripts[0].getAttribute("crossorigin")).toBe("");
    expect(scripts[0].textContent).toBe("");
    expect(moduleName(scripts[0].getAttribute("src")!)).toBe(page);

    const preloads = [...doc.querySelectorAll('link[rel="modulepreload"]')];
    expect(preloads.map((l) => moduleName(l.getAttribute("href")!))).toEqual(preload);
    for (const l of preloads) expect(l.getAttribute("crossorigin")).toBe("");

    const styles = [...doc.querySelectorAll('link[rel="stylesheet"]')];
    expect(styles).toHaveLength(1);
    expect(styles[0].getAttribute("href")).toMatch(new RegExp(`^/assets/app-${TAG}\\.css$`));

    const body = [...doc.body.children];
    expect(body).toHaveLength(1);
    expect(body[0].tagName).toBe("DIV");
    expect(body[0].id).toBe("root");
    expect(body[0].innerHTML).toBe("");
    expect(doc.body.textContent?.trim()).toBe("");
  });

  it("every referenced asset exists", () => {
    const names = new Set(assetNames());
    for (const { page } of documents) {
      const html = readFileSync(join(dist, `${page}.html`), "utf8");
      for (const m of html.matchAll(/(?:src|href)="\/assets\/([^"]+)"/g)) {
        expect(names.has(m[1]), m[1]).toBe(true);
      }
    }
  });
});

describe("modules", () => {
  it("are the thirteen modules, one stylesheet and the icon, all content-tagged", () => {
    const names = assetNames();
    const scripts = names.filter((n) => n.endsWith(".js")).map(moduleName).sort();
    expect(scripts).toEqual(Object.keys(moduleGraph).sort());
    expect(names.filter((n) => !n.endsWith(".js"))).toEqual(
      expect.arrayContaining([expect.stringMatching(new RegExp(`^app-${TAG}\\.css$`))]),
    );
    const rest = names.filter((n) => !n.endsWith(".js") && !n.endsWith(".css"));
    expect(rest).toHaveLength(1);
    expect(rest[0]).toMatch(new RegExp(`^app-icon-${TAG}\\.png$`));
    expect(names).toHaveLength(15);
    const top = readdirSync(dist).filter((n) => n !== "assets").sort();
    expect(top).toEqual(documents.map((d) => `${d.page}.html`).sort());
  });

  it("import one another as the module graph says, by static relative paths", async () => {
    await init;
    for (const name of assetNames().filter((n) => n.endsWith(".js"))) {
      const code = readFileSync(join(dist, "assets", name), "utf8");
      const [imports] = parse(code);
      // No dynamic import: no module is loaded by a computed path.
      expect(imports.filter((i) => i.d >= 0), name).toEqual([]);
      const specs = imports.filter((i) => i.d === -1).map((i) => i.n ?? "");
      for (const spec of specs) expect(spec.startsWith("./"), `${name} imports ${spec}`).toBe(true);
      expect(specs.map(moduleName), name).toEqual(moduleGraph[moduleName(name)]);
      // Code built from text at run time would be refused by the page policy.
      expect(code, name).not.toMatch(/\beval\s*\(/);
      expect(code, name).not.toMatch(/\bnew\s+Function\s*\(/);
      expect(code, name).not.toMatch(/\bFunction\s*\(\s*["'`]/);
    }
  });

  it("the icon is a 256 x 256 RGBA PNG", () => {
    const icon = assetNames().find((n) => n.endsWith(".png"))!;
    const png = readFileSync(join(dist, "assets", icon));
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(png.subarray(12, 16).toString("latin1")).toBe("IHDR");
    expect(png.readUInt32BE(16)).toBe(256);
    expect(png.readUInt32BE(20)).toBe(256);
    expect(png[24]).toBe(8); // bit depth
    expect(png[25]).toBe(6); // colour type RGBA
  });
});
