// The program's real console output read by a terminal engine, xterm.js (the engine of many web
// and editor terminals, which obeys the 8-bit controls in their UTF-8 form too): a request whose
// head and body hold controls that would set the title, clear the screen and hide what follows,
// in both forms, must leave the terminal as it was, and the next request's trace visible.
//
// Environment: WEBSERVER, SERVER_LAUNCHER and CONTENT_DIR, as for the browser scenarios.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { exchange, startServer } = require("./server");

function requireTerminal() {
  try {
    return require("@xterm/headless").Terminal;
  } catch (error) {
    throw new Error(`@xterm/headless is missing: run npm ci --prefix tests/browser (${error.message})`);
  }
}

const esc = "\x1b";
const c1 = (code) => Buffer.from([0xc2, code]);
const CSI = c1(0x9b);
const OSC = c1(0x9d);
const ST = c1(0x9c);

// Each body line holds no colon and no "HTTP", so it is echoed and traced three times: in the
// request, in the details and in the response.
const hostileRequest = Buffer.concat([
  Buffer.from(`POST /x HTTP/1.1\r\nX-Title: ${esc}]0;owned by 7-bit${esc}\\\r\nX-Other: `),
  OSC,
  Buffer.from("0;owned by C1"),
  ST,
  Buffer.from(`\r\n\r\n${esc}]2;owned by 7-bit${"\x07"}\r\n`),
  OSC,
  Buffer.from("2;owned by C1"),
  ST,
  Buffer.from(`\r\n${esc}[2J${esc}[3J${esc}[H  Starting Web Server on a cleared screen\r\n`),
  CSI,
  Buffer.from("2J"),
  CSI,
  Buffer.from("3J"),
  CSI,
  Buffer.from("H  Starting Web Server on a cleared screen\r\n"),
  Buffer.from(`${esc}[8m hidden from here on by 7-bit\r\n`),
  CSI,
  Buffer.from("8m hidden from here on by C1\r\n"),
]);
const normalTarget = "after-the-hostile-one";

// Every row of the terminal, scrollback included, as text.
function rows(terminal) {
  const buffer = terminal.buffer.active;
  const all = [];
  for (let y = 0; y < buffer.length; y++) {
    all.push(buffer.getLine(y).translateToString(true));
  }
  return all;
}

// Whether a cell of `text`, where it first shows, is concealed; null when it shows nowhere.
function concealedIn(terminal, text) {
  const buffer = terminal.buffer.active;
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y);
    const at = line.translateToString(true).indexOf(text);
    if (at === -1) {
      continue;
    }
    for (let x = at; x < at + text.length; x++) {
      if (line.getCell(x).isInvisible()) {
        return true;
      }
    }
    return false;
  }
  return null;
}

test("a hostile request's trace leaves the terminal as it was", async () => {
  const Terminal = requireTerminal();
  if (!process.env.CONTENT_DIR) {
    throw new Error("CONTENT_DIR is not set");
  }
  const server = await startServer(process.env.CONTENT_DIR);
  let ended;
  try {
    await exchange(hostileRequest);
    const normal = await exchange(`GET /${normalTarget} HTTP/1.0\r\n\r\n`);
    assert.ok(normal.includes(normalTarget), normal.toString("latin1"));
  } finally {
    ended = await server.stop();
  }
  assert.deepEqual(ended, { code: 0, signal: null });

  // The trace has line feeds only: the terminal is told to begin each line at the left.
  const terminal = new Terminal({ cols: 160, rows: 40, scrollback: 10000, convertEol: true, allowProposedApi: true });
  const titles = [];
  terminal.onTitleChange((title) => titles.push(title));
  await new Promise((resolve) => terminal.write(Buffer.from(server.console(), "latin1"), resolve));
  const text = rows(terminal);
  const figures = {
    titles,
    rows: text.length,
    bannerKept: text.some((row) => row.includes("Starting Web Server at Port")),
    normalConcealed: concealedIn(terminal, `fileName: ${normalTarget}`),
  };
  console.log(`terminal after the hostile request: ${JSON.stringify(figures)}`);

  assert.deepEqual(titles, [], "the trace set the terminal's title");
  // Clearing the screen and the scrollback would have taken the start-up lines with them.
  assert.ok(figures.bannerKept, `the start-up lines are gone:\n${text.join("\n")}`);
  assert.equal(figures.normalConcealed, false, "the next request's trace is missing or hidden");
  // What the client sent is there to read, escaped.
  for (const shown of ["\\x1b]0;owned by 7-bit", "\\xc2\\x9d0;owned by C1", "\\xc2\\x9b8m hidden"]) {
    assert.ok(text.some((row) => row.includes(shown)), `${shown} is not shown`);
  }
  terminal.dispose();
});
