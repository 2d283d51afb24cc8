// Debian's firefox-esr, headless, over WebDriver BiDi: a client of our own, a handful of commands
// on one WebSocket.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { onPath, stopProcess, waitForOutput } = require("../processes");

function requireWs() {
  try {
    return require("ws");
  } catch (error) {
    throw new Error(`ws is missing: run npm ci --prefix tests/browser (${error.message})`);
  }
}

const commandTimeoutMs = 60000;

class BidiSession {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.waiting = new Map();
    socket.on("message", (data) => {
      const message = JSON.parse(data.toString("utf8"));
      const waiter = this.waiting.get(message.id);
      if (waiter === undefined) {
        return;
      }
      this.waiting.delete(message.id);
      if (message.type === "error") {
        waiter.reject(new Error(`${message.error}: ${message.message}`));
      } else {
        waiter.resolve(message.result);
      }
    });
    socket.on("close", () => {
      for (const waiter of this.waiting.values()) {
        waiter.reject(new Error("the BiDi connection closed"));
      }
      this.waiting.clear();
    });
  }

  // Every command answers well within the time limit, or the browser is stuck.
  send(method, params) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`${method}: no answer within ${commandTimeoutMs} ms`));
      }, commandTimeoutMs);
      const settle = (finish) => (value) => {
        clearTimeout(timer);
        finish(value);
      };
      this.waiting.set(id, { resolve: settle(resolve), reject: settle(reject) });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }
}

async function launch() {
  const WebSocket = requireWs();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "webserver-firefox-"));
  const firefox = spawn(
    onPath("firefox-esr"),
    ["--headless", "--no-remote", "--profile", profile, "--remote-debugging-port=0", "about:blank"],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const listening = await waitForOutput(firefox.stderr, /WebDriver BiDi listening on (ws:\/\/\S+)/, 30000);
  const socket = new WebSocket(`${listening[1]}/session`);
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  const bidi = new BidiSession(socket);
  await bidi.send("session.new", { capabilities: {} });
  const tree = await bidi.send("browsingContext.getTree", {});
  const context = tree.contexts[0].context;
  await bidi.send("browsingContext.setViewport", { context, viewport: { width: 900, height: 720 } });
  await bidi.send("network.setCacheBehavior", { cacheBehavior: "bypass" });

  return {
    async goto(url) {
      await bidi.send("browsingContext.navigate", { context, url, wait: "complete" });
    },
    async evaluate(expression) {
      const evaluated = await bidi.send("script.evaluate", {
        expression,
        target: { context },
        awaitPromise: true,
        resultOwnership: "none",
      });
      if (evaluated.type === "exception") {
        throw new Error(evaluated.exceptionDetails.text);
      }
      return evaluated.result.value;
    },
    async screenshot(file) {
      const shot = await bidi.send("browsingContext.captureScreenshot", { context, origin: "document" });
      fs.writeFileSync(file, Buffer.from(shot.data, "base64"));
    },
    async close() {
      await bidi.send("browser.close", {}).catch(() => {});
      socket.close();
      await stopProcess(firefox, 10000);
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { launch };
