// The program under test as the browser tests run it: started in a working folder of the test's
// choosing (so that its ../repo/ is the content folder wanted), with no desktop opener on PATH,
// and ended with Enter.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { endWithEnter, exchange, sleep, stopProcess } = require("./processes");

// One complete echo request; resolves with everything the server sent.
async function rawEcho(target) {
  return (await exchange(`GET /${target} HTTP/1.0\r\n\r\n`)).toString("latin1");
}

// Starts WEBSERVER (through SERVER_LAUNCHER, e.g. Wine's loader, where set) in `cwd` and resolves
// once it answers on port 8085: { console() (its standard output so far, one character a byte),
// errors() (its standard error so far), stop() (which resolves with how it ended) }.
async function startServer(cwd) {
  const quietPath = fs.mkdtempSync(path.join(os.tmpdir(), "webserver-nopath-"));
  const launcher = process.env.SERVER_LAUNCHER;
  const program = process.env.WEBSERVER;
  if (!program) {
    throw new Error("WEBSERVER is not set");
  }
  const server = spawn(launcher || program, launcher ? [program] : [], {
    cwd,
    env: { ...process.env, PATH: quietPath },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let output = "";
  let errors = "";
  server.stdout.on("data", (chunk) => (output += chunk.toString("latin1")));
  server.stderr.on("data", (chunk) => (errors += chunk.toString("utf8")));
  const exited = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      if ((await rawEcho("ready")).includes("ready")) {
        break;
      }
    } catch (error) {
      if (server.exitCode !== null || Date.now() > deadline) {
        await stopProcess(server, 1000);
        throw new Error(`the server did not answer on 8085: ${error.message}\n${output}\n${errors}`);
      }
    }
    await sleep(100);
  }
  return {
    console: () => output,
    errors: () => errors,
    async stop() {
      const ended = await endWithEnter(server, exited);
      fs.rmSync(quietPath, { recursive: true, force: true });
      return ended;
    },
  };
}

module.exports = { exchange, startServer };
