// The engine a test program runs in, named by its first argument: chromium, firefox or webkit.
"use strict";

const engines = {
  chromium: () => require("./chromium"),
  firefox: () => require("./firefox"),
  webkit: () => require("./webkit"),
};

// { name, engine } for the engine named by the first argument; throws for any other name.
function engineFromArguments() {
  const name = process.argv[2];
  if (!(name in engines)) {
    throw new Error(`name an engine: ${Object.keys(engines).join(", ")}`);
  }
  return { name, engine: engines[name]() };
}

module.exports = { engineFromArguments };
