import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const root = fileURLToPath(new URL(".", import.meta.url));

// The seven documents; each becomes an entry module of the same name.
export const pages = ["panel", "quick", "compose", "compare", "settings", "history", "onboarding"];

// Shared modules, each its own chunk, named as the pages import them. The
// component library goes into `app`, so every window loads it exactly once.
const sharedChunks: [string, string][] = [
  ["/node_modules/", "app"],
  ["/src/app/", "app"],
  ["/src/shared/panel-state", "panel-state"],
  ["/src/shared/languages", "languages"],
  ["/src/shared/LanguageSelect", "LanguageSelect"],
  ["/src/shared/hotkey-format", "hotkey-format"],
  ["/src/shared/history-format", "history-format"],
];

// The product's website and contact address: defined once in product-links.json;
// a build may set others (CMake cache variables KIVO_WEBSITE_URL and
// KIVO_CONTACT_EMAIL, passed in here), and the native side gets the same.
const productLinks = JSON.parse(readFileSync(resolve(root, "product-links.json"), "utf8")) as {
  website: string;
  contactAddress: string;
};
const website = process.env.KIVO_WEBSITE_URL || productLinks.website;
const contactAddress = process.env.KIVO_CONTACT_EMAIL || productLinks.contactAddress;

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  define: {
    __KIVO_WEBSITE__: JSON.stringify(website),
    __KIVO_CONTACT_EMAIL__: JSON.stringify(contactAddress),
  },
  // Development builds of the shell load the pages from here.
  server: { host: "localhost", port: 1420, strictPort: true },
  build: {
    outDir: process.env.KIVO_WEB_OUT ?? resolve(root, "dist"),
    emptyOutDir: true,
    // Files stay files: the page policy admits scripts by hash and our own origin.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(root, `${p}.html`)])),
      output: {
        // Each module imports what it uses itself, nothing hoisted from deeper down.
        hoistTransitiveImports: false,
        // Shared modules export under their own names, so a module loaded
        // by its path (the end-to-end tests do) is read like its source.
        minifyInternalExports: false,
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks(id) {
          const path = id.replaceAll("\\", "/");
          for (const [part, chunk] of sharedChunks) {
            if (path.includes(part)) return chunk;
          }
          return undefined;
        },
      },
    },
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}", "tests/**/*.test.ts"],
    environment: "node",
    // The browser tests chain several page waits; a loaded machine needs the room.
    testTimeout: 240_000,
    hookTimeout: 120_000,
  },
});
