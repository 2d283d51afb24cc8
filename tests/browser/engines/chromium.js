// Debian's chromium, headless, through playwright-core.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { onPath } = require("../processes");

async function launch() {
  let chromium;
  try {
    ({ chromium } = require("playwright-core"));
  } catch (error) {
    throw new Error(`playwright-core is missing: run npm ci --prefix tests/browser (${error.message})`);
  }
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "webserver-chromium-"));
  const asRoot = typeof process.geteuid === "function" && process.geteuid() === 0;
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: onPath("chromium"),
    headless: true,
    // Chromium refuses its sandbox to root; anyone else keeps it.
    chromiumSandbox: !asRoot,
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Background services look up hosts at start-up; nothing but loopback may be reached.
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
    ],
    viewport: { width: 900, height: 720 },
  });
  const page = context.pages()[0] || (await context.newPage());
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });

  return {
    async goto(url) {
      await page.goto(url, { waitUntil: "load", timeout: 15000 });
    },
    evaluate(expression) {
      return page.evaluate(expression);
    },
    async screenshot(file) {
      await page.screenshot({ path: file, fullPage: true });
    },
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

module.exports = { launch };
