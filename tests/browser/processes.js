// The few process and port chores the browser drivers and the scenarios share.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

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

// Resolves with the match once the stream's text matches; the stream is drained after that.
function waitForOutput(stream, pattern, ms) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => finish(new Error(`no ${pattern} within ${ms} ms in: ${text}`)), ms);
    function finish(error, match) {
      clearTimeout(timer);
      stream.off("data", onData);
      stream.resume();
      if (error) {
        reject(error);
      } else {
        resolve(match);
      }
    }
    function onData(chunk) {
      text += chunk.toString("utf8");
      const match = text.match(pattern);
      if (match) {
        finish(null, match);
      }
    }
    stream.on("data", onData);
  });
}

// Ends a child we started: politely, then by force after the grace period.
async function stopProcess(child, graceMs) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return;
  }
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  if ((await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)])) === false) {
    child.kill("SIGKILL");
    await exited;
  }
}

// Ends a program with Enter, as a person would, and kills it when it has not ended 10 s later;
// `exited` is the promise of its end. Resolves with { code, signal }.
async function endWithEnter(child, exited) {
  child.stdin.end("\n");
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(null), 10000)));
  const ended = await Promise.race([exited, late]);
  clearTimeout(timer);
  if (ended === null) {
    await stopProcess(child, 1000);
    return exited;
  }
  return ended;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One request on a raw socket to port 8085; resolves with every byte the server sent.
function exchange(request) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(8085, "127.0.0.1");
    const received = [];
    socket.setTimeout(2000, () => socket.destroy(new Error("no answer")));
    socket.on("connect", () => socket.write(request));
    socket.on("data", (chunk) => received.push(chunk));
    socket.on("end", () => resolve(Buffer.concat(received)));
    socket.on("error", reject);
  });
}

function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set`);
  }
  return value;
}

// The built program serving on 8085: WEBSERVER, run by SERVER_LAUNCHER (e.g. the Wine loader)
// when set, in CONTENT_DIR (so that ../repo/ is its content), with no desktop opener on PATH, so
// that its own launch of the interface starts no browser. Resolves once it answers, with its
// console (every byte so far) and stop (Enter, then force), which resolves with how it ended.
async function startWebServer() {
  const quietPath = fs.mkdtempSync(path.join(os.tmpdir(), "webserver-nopath-"));
  const launcher = process.env.SERVER_LAUNCHER;
  const program = required("WEBSERVER");
  const child = spawn(launcher || program, launcher ? [program] : [], {
    cwd: required("CONTENT_DIR"),
    env: { ...process.env, PATH: quietPath },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const output = [];
  child.stdout.on("data", (chunk) => output.push(chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const consoleBytes = () => Buffer.concat(output);
  async function stop() {
    const ended = await endWithEnter(child, exited);
    fs.rmSync(quietPath, { recursive: true, force: true });
    return ended;
  }
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      if ((await exchange("GET /ready HTTP/1.0\r\n\r\n")).includes("ready")) {
        return { console: consoleBytes, stop };
      }
    } catch (error) {
      if (child.exitCode !== null || Date.now() > deadline) {
        await stop();
        throw new Error(`the server did not answer on 8085: ${error.message}\n${consoleBytes().toString("latin1")}`);
      }
    }
    await sleep(100);
  }
}

module.exports = { endWithEnter, exchange, freePort, onPath, sleep, startWebServer, stopProcess, waitForOutput };
