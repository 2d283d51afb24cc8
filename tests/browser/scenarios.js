// The scenarios every engine runs against the running program: a styled load with its script
// run, loads in a row each getting the whole page, awkward messages sent through the page's echo
// and shown back exactly, the response fields as the page sees them, a page of another origin
// that calls the echo, and one whose form sends the echo a script. Each engine has a small
// driver in engines/ with goto, evaluate (of an expression whose value is a string), screenshot
// and close.
//
// Environment: WEBSERVER (the built program), SERVER_LAUNCHER (what runs it, e.g. the Wine
// loader; none when unset), CONTENT_DIR (the repository's repo/ folder, where the program runs so
// that ../repo/ is its content), ARTIFACT_DIR (screenshots, the server's console and the figures
// seen), PAGE_LOADS (loads in a row; 20 when unset), CONCURRENT_ECHOES and ECHO_ROUNDS (echoes
// fired at once from the page, in how many rounds; 300 in 1 when unset).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { freePort, sleep } = require("./processes");
const { startServer } = require("./server");

const serverOrigin = "http://127.0.0.1:8085";
const portalUrl = `${serverOrigin}/`;
const pageLoads = Number(process.env.PAGE_LOADS || 20);
const concurrentEchoes = Number(process.env.CONCURRENT_ECHOES || 300);
const echoRounds = Number(process.env.ECHO_ROUNDS || 1);

// Each would change the server's answer, or the page's, if it travelled as it is.
const awkwardMessages = [
  ["quotes", `she said "yes" and 'no'`],
  ["tags", "<b>bold</b> <script>alert(1)</script> &amp;"],
  ["emoji", "😀 👍🏽 🇩🇪 ✓"],
  ["non-ASCII", "Grüße, café, Ελληνικά, русский, 日本語"],
  ["a line with a colon", "Subject: a line with a colon"],
  ["HTTP", "GET /index.htm HTTP/1.1"],
  ["a single character", "x"],
  ["a dot", "."],
  ["css", "css"],
  ["backslash", "C:\\temp\\new\\"],
  ["percent", "100% sure, %20 and %zz"],
  ["several lines", "first line\nsecond: line\n\nfourth line, after an empty one"],
  // A decoder that takes it for a byte order mark drops it.
  ["U+FEFF first", "\ufeffbom first"],
];

// An expression for the driver: the page function called with the arguments, its value as JSON.
function call(fn, ...args) {
  return `(async () => JSON.stringify(await (${fn})(...${JSON.stringify(args)})))()`;
}

// The page of another origin: its script calls the echo on port 8085 and keeps what it read.
const otherOriginPage = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Another origin</title>
<link rel="icon" href="data:,"></head>
<body><h1>A page of another origin</h1><pre id="result">calling the echo</pre>
<script>
window.crossOrigin = (async () => {
  function fields(response) {
    return {
      status: response.status,
      contentType: response.headers.get("content-type"),
      contentLength: response.headers.get("content-length"),
      allowOrigin: response.headers.get("access-control-allow-origin"),
    };
  }
  const message = "from another origin ✓";
  const hex = Array.from(new TextEncoder().encode(message), (b) => b.toString(16).padStart(2, "0")).join("");
  const got = await fetch("${serverOrigin}/echo/" + hex, { cache: "no-store" });
  const getText = await got.text();
  const posted = await fetch("${serverOrigin}/", {
    method: "POST",
    cache: "no-store",
    headers: { "Content-Type": "text/plain" },
    body: "a line posted from another origin",
  });
  const postText = await posted.text();
  const result = {
    origin: location.origin,
    get: { ...fields(got), text: getText, expected: "echo/" + hex },
    post: { ...fields(posted), text: postText },
  };
  document.getElementById("result").textContent = JSON.stringify(result, null, 2);
  return result;
})().catch((error) => ({ error: String(error) }));
</script></body></html>
`;

// A page of another origin that submits a form to the echo as a top-level navigation, the way any
// site the user visits could. The body is one line "x=" followed by a script that holds no colon
// and no "HTTP", so that the server echoes all of it; run on the server's origin, the script would
// ask the other origin for /called.
function crossSiteFormPage(port) {
  const payload =
    '<script>new Image().src = "//127.0.0.1" + String.fromCharCode(58) + "' + port + '/called";</script>';
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>A form of another origin</title>
<link rel="icon" href="data:,"></head>
<body><form id="form" method="post" enctype="text/plain" action="${serverOrigin}/x">
<input type="hidden" name="x" id="payload"></form>
<script>
document.getElementById("payload").value = ${JSON.stringify(payload).replace(/</g, "\\u003c")};
window.addEventListener("load", () => setTimeout(() => document.getElementById("form").submit(), 50));
</script></body></html>
`;
}

// Registers the scenarios for one engine, launched by driver.launch().
function scenarios(engine, driver) {
  const artifactDir = path.join(process.env.ARTIFACT_DIR || path.join(os.tmpdir(), "webserver-browser"), engine);
  const seen = { engine, build: process.env.SERVER_LAUNCHER ? "windows" : "linux" };
  let server;
  let otherOrigin;
  let otherOriginUrl;
  const otherOriginRequests = [];
  let browser;

  before(async () => {
    fs.mkdirSync(artifactDir, { recursive: true });
    if (!process.env.CONTENT_DIR) {
      throw new Error("CONTENT_DIR is not set");
    }
    server = await startServer(process.env.CONTENT_DIR);

    const port = await freePort();
    otherOrigin = http.createServer((request, response) => {
      otherOriginRequests.push(request.url);
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(request.url === "/form" ? crossSiteFormPage(port) : otherOriginPage);
    });
    await new Promise((resolve) => otherOrigin.listen(port, "127.0.0.1", resolve));
    otherOriginUrl = `http://127.0.0.1:${port}/`;

    browser = await driver.launch();
  });

  after(async () => {
    if (browser) {
      await browser.close();
    }
    if (otherOrigin) {
      otherOrigin.close();
    }
    if (server) {
      await server.stop();
      fs.writeFileSync(path.join(artifactDir, "server-console.txt"), server.console(), "latin1");
    }
    fs.writeFileSync(path.join(artifactDir, "seen.json"), `${JSON.stringify(seen, null, 2)}\n`);
  });

  async function evaluate(fn, ...args) {
    return JSON.parse(await browser.evaluate(call(fn, ...args)));
  }

  // A page just loaded may not have been painted yet: two frames later it has.
  async function screenshot(name) {
    await evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
    await browser.screenshot(path.join(artifactDir, name));
  }

  // What one load of the portal got: a new document (not the last one kept), its script ran, its
  // style sheet applied, its last part there.
  async function loadPortal() {
    await evaluate(() => {
      window.loadedBefore = true;
      return true;
    });
    await browser.goto(portalUrl);
    return evaluate(() => {
      const main = document.querySelector("main");
      return {
        newDocument: window.loadedBefore === undefined,
        scriptRan: document.getElementById("script-state")?.classList.contains("ready") ?? false,
        servedFrom: document.getElementById("served-from")?.textContent ?? "",
        borderTop: main ? getComputedStyle(main).borderTopColor : "",
        background: getComputedStyle(document.body).backgroundColor,
        complete: document.querySelector("p.note") !== null,
      };
    });
  }

  const styledPortal = {
    newDocument: true,
    scriptRan: true,
    servedFrom: "127.0.0.1:8085",
    borderTop: "rgb(29, 95, 168)",
    background: "rgb(245, 247, 250)",
    complete: true,
  };

  test(`${engine}: the portal loads with its style sheet and script`, async () => {
    assert.deepEqual(await loadPortal(), styledPortal);
    await screenshot("portal.png");
  });

  test(`${engine}: ${pageLoads} loads in a row each get the full page`, async () => {
    const failures = [];
    // A few failed loads tell enough; more would only run into the test's time limit.
    let tried = 0;
    for (let i = 0; i < pageLoads && failures.length < 3; i++) {
      tried++;
      try {
        const got = await loadPortal();
        if (JSON.stringify(got) !== JSON.stringify(styledPortal)) {
          failures.push(`load ${i + 1}: ${JSON.stringify(got)}`);
        }
      } catch (error) {
        failures.push(`load ${i + 1}: ${error.message}`);
      }
    }
    seen.fullLoads = `${tried - failures.length} of ${tried}${tried < pageLoads ? ` (stopped, ${pageLoads} planned)` : ""}`;
    console.log(`${engine}: full page in ${seen.fullLoads} loads`);
    assert.deepEqual(failures, []);
  });

  test(`${engine}: awkward messages sent through the page come back exactly`, async () => {
    await loadPortal();
    const failures = [];
    for (const [name, message] of awkwardMessages) {
      const got = await evaluate(async (text) => {
        const reply = document.getElementById("reply");
        const button = document.getElementById("send");
        const field = document.getElementById("message");
        reply.textContent = "";
        field.value = text;
        button.click();
        const deadline = Date.now() + 5000;
        while ((reply.textContent === "" || button.disabled) && Date.now() < deadline) {
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        return {
          typed: field.value,
          reply: reply.textContent,
          failed: reply.classList.contains("failed"),
          wire: document.getElementById("wire").textContent,
        };
      }, message);
      if (got.typed !== message || got.reply !== message || got.failed || !/received \d+ bytes\.$/.test(got.wire)) {
        failures.push(`${name}: ${JSON.stringify(got)}`);
      }
    }
    await screenshot("messages.png");
    seen.messagesShownBack = `${awkwardMessages.length - failures.length} of ${awkwardMessages.length}`;
    console.log(`${engine}: messages shown back exactly: ${seen.messagesShownBack}`);
    assert.deepEqual(failures, []);
  });

  test(`${engine}: the longest message the box takes comes back whole`, async () => {
    await loadPortal();
    // Three UTF-8 bytes a character: the most digits a message of that length can need.
    const got = await evaluate(async () => {
      const reply = document.getElementById("reply");
      const button = document.getElementById("send");
      const field = document.getElementById("message");
      const message = "\u20ac".repeat(field.maxLength);
      reply.textContent = "";
      field.value = message;
      button.click();
      const deadline = Date.now() + 30000;
      while ((reply.textContent === "" || button.disabled) && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return { length: field.maxLength, whole: reply.textContent === message, failed: reply.classList.contains("failed") };
    });
    seen.longestMessage = got;
    console.log(`${engine}: longest message: ${JSON.stringify(got)}`);
    assert.deepEqual(got, { length: 170000, whole: true, failed: false });
  });

  // More requests at once than the browser has connections: it opens spare ones ahead of the
  // requests it will send on them, and a spare one closed before its request loses it.
  test(`${engine}: ${concurrentEchoes} echoes fired at once from the page all come back`, async () => {
    await loadPortal();
    const rounds = [];
    for (let round = 0; round < echoRounds; round++) {
      rounds.push(
        await evaluate(async (count, label) => {
          const outcomes = await Promise.all(
            Array.from({ length: count }, (_, i) =>
              fetch(`/${label}-${i}`, { cache: "no-store" })
                .then((response) => response.text())
                .then((text) => (text === `${label}-${i}` ? "back" : `wrong: ${text.slice(0, 40)}`))
                .catch((error) => `lost: ${error}`),
            ),
          );
          const failures = outcomes.filter((outcome) => outcome !== "back");
          return { back: outcomes.length - failures.length, failures: failures.slice(0, 5), failed: failures.length };
        }, concurrentEchoes, `burst${round}`),
      );
    }
    seen.concurrentEchoes = rounds.map((round) => `${round.back} of ${concurrentEchoes}`);
    console.log(`${engine}: concurrent echoes back per round: ${seen.concurrentEchoes.join(", ")}`);
    assert.deepEqual(
      rounds.filter((round) => round.failed > 0),
      [],
    );
  });

  test(`${engine}: the page sees the response fields`, async () => {
    await loadPortal();
    const got = await evaluate(async (targets) => {
      const seenFields = {};
      for (const target of targets) {
        const response = await fetch(target, { cache: "no-store" });
        const body = new Uint8Array(await response.arrayBuffer());
        seenFields[target] = {
          status: response.status,
          contentType: response.headers.get("content-type"),
          contentLength: response.headers.get("content-length"),
          allowOrigin: response.headers.get("access-control-allow-origin"),
          allowMethods: response.headers.get("access-control-allow-methods"),
          bodyBytes: body.length,
          body: new TextDecoder().decode(body).slice(0, 40),
        };
      }
      return seenFields;
    }, ["/echo/6669656c6473", "/portal.css"]);
    seen.fields = got;
    console.log(`${engine}: fields seen: ${JSON.stringify(got)}`);
    const echo = got["/echo/6669656c6473"];
    assert.deepEqual(echo, {
      status: 200,
      contentType: "text/plain",
      contentLength: "17",
      allowOrigin: "*",
      allowMethods: "GET, PUT, POST, DELETE",
      bodyBytes: 17,
      body: "echo/6669656c6473",
    });
    const sheet = got["/portal.css"];
    assert.equal(sheet.contentType, "text/css");
    assert.equal(sheet.contentLength, String(sheet.bodyBytes));
    assert.equal(sheet.allowOrigin, "*");
  });

  test(`${engine}: a page of another origin reads the echo`, async () => {
    await browser.goto(otherOriginUrl);
    const got = await evaluate(() => window.crossOrigin);
    await screenshot("other-origin.png");
    seen.otherOrigin = got;
    console.log(`${engine}: another origin saw: ${JSON.stringify(got)}`);
    assert.equal(got.error, undefined);
    assert.notEqual(got.origin, serverOrigin);
    assert.equal(got.get.status, 200);
    assert.equal(got.get.text, got.get.expected);
    assert.equal(got.get.contentType, "text/plain");
    assert.equal(got.post.status, 200);
    assert.equal(got.post.text, "a line posted from another origin\n");
  });

  test(`${engine}: a form of another origin cannot run its script on the server's origin`, async () => {
    const consoleBefore = server.console().length;
    await browser.goto(`${otherOriginUrl}form`);
    // The form navigates the page to the echo: wait until the echo's document is the one shown.
    let shown;
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline) {
      try {
        shown = await evaluate(() => ({
          origin: location.origin,
          path: location.pathname,
          ready: document.readyState,
          contentType: document.contentType,
          text: document.body ? document.body.textContent : "",
          scripts: document.scripts.length,
        }));
        if (shown.origin === serverOrigin && shown.ready === "complete") {
          break;
        }
      } catch {
        // the page went away between two looks: the navigation is under way
      }
      await sleep(100);
    }
    // A script that ran would have asked by now: the document's load waits for its image.
    await sleep(1000);
    await screenshot("cross-site-form.png");
    const called = otherOriginRequests.filter((url) => url === "/called").length;
    seen.crossSiteForm = { shown, callsBack: called };
    console.log(`${engine}: a cross-site form's echo: ${JSON.stringify(seen.crossSiteForm)}`);
    assert.equal(shown?.origin, serverOrigin, "the form did not reach the echo");
    assert.match(server.console().slice(consoleBefore), /x=<script>new Image\(\)/);
    assert.equal(called, 0, "the echoed script ran on the server's origin");
    assert.equal(shown.contentType, "text/plain");
    assert.equal(shown.scripts, 0);
  });
}

module.exports = { scenarios };
