// The scenarios in one engine, named by the first argument: chromium, firefox or webkit.
"use strict";

const { scenarios } = require("./scenarios");

const engines = {
  chromium: () => require("./engines/chromium"),
  firefox: () => require("./engines/firefox"),
  webkit: () => require("./engines/webkit"),
};

const engine = process.argv[2];
if (!(engine in engines)) {
  throw new Error(`name an engine: ${Object.keys(engines).join(", ")}`);
}
scenarios(engine, engines[engine]());
