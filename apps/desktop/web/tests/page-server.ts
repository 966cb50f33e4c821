// The embedded pages served as the shell's page protocol serves them (the
// page server of the build tree) and Debian's Chromium to open them.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium, type Browser } from "playwright-core";

export const pageServerPath = process.env.KIVO_PAGE_SERVER;
// Run by hand without the page server, the browser tests skip. On the complete test desktop of
// scripts/test.sh they run in CTest's web_browser entry, which names the server and the
// screenshots' folder: a skip there would hide a fault.
if (process.env.KIVO_TEST_DESKTOP_COMPLETE === "1" && (!pageServerPath || !process.env.KIVO_SCREENSHOTS)) {
  throw new Error("KIVO_PAGE_SERVER or KIVO_SCREENSHOTS is not set on the complete test desktop (scripts/test.sh)");
}
const chromiumPath = process.env.KIVO_CHROMIUM ?? "/usr/bin/chromium";

export interface PageBench {
  origin: string;
  browser: Browser;
  close(): Promise<void>;
}

/** Starts the page server and a headless Chromium; close() ends both. */
export async function startPageBench(): Promise<PageBench> {
  const server: ChildProcessWithoutNullStreams = spawn(pageServerPath!, [], { stdio: "pipe" });
  const line = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: server.stdout });
    lines.once("line", resolve);
    server.once("error", reject);
    server.once("exit", (code) => reject(new Error(`page server exited with ${code}`)));
  });
  const port = /^listening (\d+)$/.exec(line)?.[1];
  if (!port) {
    server.kill();
    throw new Error(`page server said: ${line}`);
  }
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  // On a machine busy with the rest of the test run a page can take far longer than
  // Playwright's 30 s default to answer; every page opened here waits up to 90 s.
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    page.setDefaultTimeout(90_000);
    return page;
  };
  return {
    origin: `http://127.0.0.1:${port}`,
    browser,
    async close() {
      await browser.close();
      server.kill();
    },
  };
}
