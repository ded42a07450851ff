// Starts Debian's Chromium headless with a fresh profile and opens the page
// from ui/ at the window's size. No browser is ever downloaded.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const pageUrl = pathToFileURL(resolve(here, "../../ui/index.html")).href;

export async function openPage({ width = 760, height = 500 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "plumaset-ui-test-"));
  // The fresh, empty profile folder is Chromium's --user-data-dir.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    // The layout is checked on the static page, before its own script fills it in.
    javaScriptEnabled: false,
    viewport: { width, height },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // As patient as the page tests (page-harness.mjs): a loaded machine is slow, not wrong.
  context.setDefaultTimeout(60000);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(pageUrl);
  await page.evaluate(() => document.fonts.ready);
  return {
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
