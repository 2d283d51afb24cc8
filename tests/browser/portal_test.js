// Loads the demo interface from the running server in headless Chromium: the style sheet is
// applied, the script runs, and a message sent through the echo comes back into the page.
//
// Environment: WEBSERVER (the built program), CONTENT_DIR (the repository's repo/ folder, where
// the program runs so that ../repo/ is its content), ARTIFACT_DIR (screenshot and server console),
// PAGE_LOADS (how many loads in a row must each get the full page; 20 when unset).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { chromium } = (() => {
  try {
    return require("playwright-core");
  } catch (error) {
    throw new Error(`playwright-core is missing: run npm ci --prefix tests/browser (${error.message})`);
  }
})();

const portalUrl = "http://127.0.0.1:8085/";
const artifactDir = process.env.ARTIFACT_DIR || path.join(os.tmpdir(), "webserver-browser");
const pageLoads = Number(process.env.PAGE_LOADS || 20);

function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set`);
  }
  return value;
}

function onPath(program) {
  for (const folder of (process.env.PATH || "").split(path.delimiter)) {
    const candidate = path.join(folder || ".", program);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${program} is not on PATH`);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// One complete echo request on a raw socket; resolves with everything the server sent.
function rawEcho(target) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(8085, "127.0.0.1");
    let received = "";
    socket.setTimeout(2000, () => socket.destroy(new Error("no answer")));
    socket.on("connect", () => socket.write(`GET /${target} HTTP/1.0\r\n\r\n`));
    socket.on("data", (chunk) => (received += chunk.toString("latin1")));
    socket.on("end", () => resolve(received));
    socket.on("error", reject);
  });
}

async function untilServing() {
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      if ((await rawEcho("ready")).endsWith("\n\nready\n")) {
        return;
      }
    } catch (error) {
      if (Date.now() > deadline) {
        throw new Error(`the server did not answer on 8085: ${error.message}`);
      }
    }
    await sleep(50);
  }
}

let server;
let serverConsole = "";
let serverExit;
let context;
let page;
const scratchDirs = [];

before(async () => {
  fs.mkdirSync(artifactDir, { recursive: true });
  // No desktop opener on PATH: the program's own launch of the interface must not start a browser.
  const quietPath = fs.mkdtempSync(path.join(os.tmpdir(), "webserver-nopath-"));
  scratchDirs.push(quietPath);
  server = spawn(required("WEBSERVER"), [], {
    cwd: required("CONTENT_DIR"),
    env: { PATH: quietPath },
    stdio: ["pipe", "pipe", "inherit"],
  });
  server.stdout.on("data", (chunk) => (serverConsole += chunk.toString("latin1")));
  serverExit = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  await untilServing();

  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "webserver-chromium-"));
  scratchDirs.push(userDataDir);
  const asRoot = typeof process.geteuid === "function" && process.geteuid() === 0;
  context = await chromium.launchPersistentContext(userDataDir, {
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
  page = context.pages()[0] || (await context.newPage());
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
});

after(async () => {
  if (context) {
    await context.close();
  }
  if (server) {
    server.stdin.end("\n");
    const ended = await Promise.race([serverExit, sleep(5000).then(() => null)]);
    if (ended === null) {
      server.kill("SIGKILL");
      await serverExit;
    }
    fs.writeFileSync(path.join(artifactDir, "server-console.txt"), serverConsole, "latin1");
  }
  for (const dir of scratchDirs) {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// What one load of the portal got: its script ran, its style sheet applied, its last part there.
async function loadPortal() {
  await page.goto(portalUrl, { waitUntil: "load", timeout: 10000 });
  return page.evaluate(() => {
    const main = document.querySelector("main");
    return {
      scriptRan: document.getElementById("script-state")?.classList.contains("ready") ?? false,
      servedFrom: document.getElementById("served-from")?.textContent ?? "",
      borderTop: main ? getComputedStyle(main).borderTopColor : "",
      background: getComputedStyle(document.body).backgroundColor,
      complete: document.querySelector("p.note") !== null,
    };
  });
}

const styledPortal = {
  scriptRan: true,
  servedFrom: "127.0.0.1:8085",
  borderTop: "rgb(29, 95, 168)",
  background: "rgb(245, 247, 250)",
  complete: true,
};

test("the portal loads with its style sheet and script", async () => {
  assert.deepEqual(await loadPortal(), styledPortal);
});

test("a message sent through the echo comes back into the page", async () => {
  // A dot, "css", a colon, "GET", "HTTP", a line break and non-ASCII letters: each of them would
  // change the server's answer if it travelled as it is.
  const message = "Hello: style.css GET / HTTP/1.1\nzweite Zeile, grüße ✓";
  await loadPortal();
  await page.fill("#message", message);
  await page.click("#send");
  await page.waitForFunction(
    (expected) => document.getElementById("reply").textContent === expected,
    message,
    { timeout: 5000 },
  );
  assert.equal(await page.getAttribute("#reply", "class"), "reply");
  assert.match(await page.textContent("#wire"), /^Sent GET \/echo\/[0-9a-f]+, received \d+ bytes\.$/);
  await page.screenshot({ path: path.join(artifactDir, "portal.png"), fullPage: true });

  const hex = Buffer.from(message, "utf8").toString("hex");
  const target = `echo/${hex}`;
  assert.ok(
    serverConsole.includes(`\n  fileName: ${target}\n  size: ${target.length}\n`),
    "the server's console traces the echo request",
  );
});

test(`${pageLoads} loads in a row each get the full page`, async () => {
  const failures = [];
  for (let i = 0; i < pageLoads; i++) {
    try {
      const got = await loadPortal();
      if (JSON.stringify(got) !== JSON.stringify(styledPortal)) {
        failures.push(`load ${i + 1}: ${JSON.stringify(got)}`);
      }
    } catch (error) {
      failures.push(`load ${i + 1}: ${error.message}`);
    }
  }
  console.log(`full page in ${pageLoads - failures.length} of ${pageLoads} loads`);
  assert.deepEqual(failures, []);
});
