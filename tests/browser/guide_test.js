// The guide's own interface (examples/guide-interface/) in one engine, named by the first
// argument, served from a copy with a link out of it and files named like devices added: every
// promise its page checks is kept, a changed file is served changed to a default fetch, and the
// page's icon costs no request. What each engine saw lands in ARTIFACT_DIR/<engine>/guide-*.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { engineFromArguments } = require("./engines");
const { startServer } = require("./server");

const { name: engine, engine: driver } = engineFromArguments();
const interfaceDir = process.env.GUIDE_INTERFACE_DIR;
const artifactDir = path.join(process.env.ARTIFACT_DIR || path.join(os.tmpdir(), "webserver-browser"), engine);

// As the program opens it: without a trailing slash.
const interfaceUrl = "http://127.0.0.1:8085";

let scratch;
let server;
let browser;

before(async () => {
  fs.mkdirSync(artifactDir, { recursive: true });
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "webserver-guide-"));
  fs.mkdirSync(path.join(scratch, "run"));
  fs.cpSync(interfaceDir, path.join(scratch, "repo"), { recursive: true });
  // What a checkout must not hold: a link out of the folder, and files with device names, which
  // Windows would not let a checkout make.
  fs.writeFileSync(path.join(scratch, "outside.txt"), "outside the content folder\n");
  fs.symlinkSync(path.join(scratch, "outside.txt"), path.join(scratch, "repo", "linked.txt"));
  for (const device of ["con.css", "nul.txt"]) {
    fs.writeFileSync(path.join(scratch, "repo", device), "a device's name: never served\n");
  }
  server = await startServer(path.join(scratch, "run"));
  browser = await driver.launch();
});

after(async () => {
  if (browser) {
    await browser.close();
  }
  if (server) {
    await server.stop();
    fs.writeFileSync(path.join(artifactDir, "guide-server-console.txt"), server.console(), "latin1");
    fs.writeFileSync(path.join(artifactDir, "guide-server-errors.txt"), server.errors());
  }
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function evaluate(expression) {
  return JSON.parse(await browser.evaluate(`(async () => JSON.stringify(await (${expression})))()`));
}

test(`${engine}: the guide's interface finds every promise kept`, async () => {
  await browser.goto(interfaceUrl);
  const results = await evaluate("window.guideChecks");
  await browser.screenshot(path.join(artifactDir, "guide.png"));
  fs.writeFileSync(path.join(artifactDir, "guide-seen.json"), `${JSON.stringify(results, null, 2)}\n`);
  for (const [name, result] of Object.entries(results)) {
    if (result.kept === null) {
      console.log(`${engine}: ${name}: ${result.seen}`);
    }
  }
  const broken = Object.entries(results).filter(([, result]) => result.kept === false);
  assert.deepEqual(broken, []);
  assert.ok(Object.keys(results).length >= 36, "every check ran");
});

test(`${engine}: a changed file is served changed, with no cache-buster`, async () => {
  const file = path.join(scratch, "repo", "changing.txt");
  const seen = [];
  for (const text of ["first version\n", "second version\n"]) {
    fs.writeFileSync(file, text);
    seen.push(await evaluate(`window.fetchText("changing.txt")`));
  }
  assert.deepEqual(seen, ["first version\n", "second version\n"]);
});

test(`${engine}: the page's data: icon costs no request`, async () => {
  assert.doesNotMatch(server.console(), /fileName: favicon\.ico/);
});
