// The scenarios in one engine, named by the first argument: chromium, firefox or webkit.
"use strict";

const { engineFromArguments } = require("./engines");
const { scenarios } = require("./scenarios");

const { name, engine } = engineFromArguments();
scenarios(name, engine);
