// The few process and port chores the browser drivers and the scenarios share.
"use strict";

const fs = require("node:fs");
const net = require("node:net");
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

module.exports = { freePort, onPath, sleep, stopProcess, waitForOutput };
