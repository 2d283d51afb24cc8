// WebKitGTK's MiniBrowser through Debian's WebKitWebDriver, over plain WebDriver HTTP. It needs a
// display: CTest runs it under xvfb-run.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { freePort, onPath, stopProcess } = require("../processes");

// Debian installs MiniBrowser beside the library, under the machine's multiarch folder.
function miniBrowser() {
  const lib = "/usr/lib";
  for (const arch of fs.readdirSync(lib)) {
    const candidate = path.join(lib, arch, "webkit2gtk-4.1", "MiniBrowser");
    if (fs.existsSync(candidate)) {
      return candidate;
    }
  }
  throw new Error("MiniBrowser is missing: install libwebkit2gtk-4.1-0 and webkit2gtk-driver");
}

async function launch() {
  if (!process.env.DISPLAY) {
    throw new Error("no DISPLAY: run under xvfb-run");
  }
  const port = await freePort();
  const driver = spawn(onPath("WebKitWebDriver"), [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;

  async function call(method, route, body) {
    const response = await fetch(base + route, {
      method,
      headers: { "Content-Type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      // Every command answers well within this, or the browser is stuck.
      signal: AbortSignal.timeout(60000),
    });
    const answer = await response.json();
    if (!response.ok) {
      throw new Error(`${method} ${route}: ${answer.value?.error}: ${answer.value?.message}`);
    }
    return answer.value;
  }

  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      await call("GET", "/status");
      break;
    } catch (error) {
      if (Date.now() > deadline) {
        throw new Error(`WebKitWebDriver did not answer: ${error.message}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const session = await call("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: miniBrowser(), args: ["--automation"] },
      },
    },
  });
  const prefix = `/session/${session.sessionId}`;
  await call("POST", `${prefix}/timeouts`, { script: 30000, pageLoad: 15000 });
  await call("POST", `${prefix}/window/rect`, { width: 900, height: 720 });

  return {
    async goto(url) {
      await call("POST", `${prefix}/url`, { url });
    },
    async evaluate(expression) {
      const outcome = await call("POST", `${prefix}/execute/async`, {
        script:
          "const done = arguments[arguments.length - 1];" +
          `Promise.resolve(${expression}).then((value) => done({ value }), (error) => done({ error: String(error) }));`,
        args: [],
      });
      if (outcome.error !== undefined) {
        throw new Error(outcome.error);
      }
      return outcome.value;
    },
    async screenshot(file) {
      fs.writeFileSync(file, Buffer.from(await call("GET", `${prefix}/screenshot`), "base64"));
    },
    async close() {
      await call("DELETE", prefix).catch(() => {});
      await stopProcess(driver, 10000);
    },
  };
}

module.exports = { launch };
