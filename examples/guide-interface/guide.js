// The guide's promises, each tried against the server that serves this page. A classic script:
// served as text/html, as every file whose name holds no "css", which browsers run only as such.
(function () {
  "use strict";

  // As the demo's portal.js sends messages: the UTF-8 bytes as lowercase hexadecimal digits.
  function toHex(text) {
    return Array.from(new TextEncoder().encode(text), function (byte) {
      return (byte < 16 ? "0" : "") + byte.toString(16);
    }).join("");
  }

  function fromHex(digits) {
    var bytes = new Uint8Array(digits.length / 2);
    for (var i = 0; i < bytes.length; i++) {
      bytes[i] = parseInt(digits.substr(i * 2, 2), 16);
    }
    // ignoreBOM keeps a leading U+FEFF, which a plain TextDecoder drops as a byte order mark.
    return new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
  }

  // What one request got: status, the fields the page sees, and the text.
  async function get(target, options) {
    var response = await fetch(target, Object.assign({ cache: "no-store" }, options || {}));
    var bytes = new Uint8Array(await response.arrayBuffer());
    return {
      status: response.status,
      type: response.headers.get("content-type"),
      length: response.headers.get("content-length"),
      allowOrigin: response.headers.get("access-control-allow-origin"),
      bytes: bytes.length,
      text: new TextDecoder().decode(bytes),
    };
  }

  function emptyAnswer(got) {
    return got.status === 200 && got.length === "0" && got.text === "";
  }

  // Resolves with what a worker made from `url` answered to `message` ("abc" when not given), or
  // why it did not.
  function askWorker(url, message) {
    return new Promise(function (resolve) {
      var worker;
      var timer = setTimeout(function () {
        resolve("no answer within 5 s");
      }, 5000);
      function done(result) {
        clearTimeout(timer);
        if (worker) {
          worker.terminate();
        }
        resolve(result);
      }
      try {
        worker = new Worker(url);
      } catch (error) {
        done("refused: " + error.message);
        return;
      }
      worker.onmessage = function (event) {
        done(event.data);
      };
      worker.onerror = function (event) {
        event.preventDefault();
        done("refused: " + (event.message || "error event"));
      };
      worker.postMessage(message === undefined ? "abc" : message);
    });
  }

  var loaded = new Promise(function (resolve) {
    window.addEventListener("load", resolve);
  });

  // A Blob URL of a file's text, as scripts made from text are run.
  async function blobOf(name) {
    var script = await get(name);
    return URL.createObjectURL(new Blob([script.text], { type: "text/javascript" }));
  }

  // The largest message that comes back whole: the request line "GET /echo/<digits> HTTP/1.1" is
  // read up to 1 MiB, and its "HTTP" must be within it.
  var largestTarget = 1024 * 1024 - "GET /".length - " HTTP".length;
  var largestDigits = Math.floor((largestTarget - "echo/".length) / 2) * 2;

  // What the echo gave back for a target of `digits` hexadecimal digits: whole, doubled (the cut
  // request line taken as target and body line both), or why there was no answer.
  async function echoOfDigits(digits) {
    var hex = "79".repeat(digits / 2);
    try {
      var got = await get("/echo/" + hex);
      if (got.text === "echo/" + hex) {
        return "whole";
      }
      return got.bytes > 2 * digits ? "doubled, " + got.bytes + " bytes" : "other, " + got.bytes + " bytes";
    } catch (error) {
      return "refused by the browser: " + error.message.slice(0, 100);
    }
  }

  // [promise, check]: a check resolves with { kept, seen }; kept null records what was seen
  // without a promise about it.
  var checks = [
    ["the interface is opened at the address itself, /", async function () {
      return { kept: location.pathname === "/", seen: location.href };
    }],
    ["a style sheet in a subfolder applies (its name holds css)", async function () {
      var color = getComputedStyle(document.querySelector("main")).borderTopColor;
      var sheet = await get("css/guide.css");
      return { kept: color === "rgb(29, 95, 168)" && sheet.type === "text/css", seen: color + ", " + sheet.type };
    }],
    ["a classic script runs, though served as text/html", async function () {
      var script = await get("guide.js");
      return { kept: script.type === "text/html", seen: "ran, " + script.type };
    }],
    ["a module script does not run", async function () {
      await loaded;
      return { kept: window.moduleRan === undefined, seen: window.moduleRan ? "ran" : "did not run" };
    }],
    ["a file whose name holds css anywhere is text/css", async function () {
      var got = await get("no-css-here.txt");
      return { kept: got.type === "text/css", seen: got.type };
    }],
    ["UTF-8 comes back byte for byte", async function () {
      var got = await get("utf8.txt");
      var expected = "UTF-8 as it is: Grüße, café, 日本語, 😀\n";
      return {
        kept: got.text === expected && got.length === String(new TextEncoder().encode(expected).length),
        seen: got.text + " (" + got.length + " bytes)",
      };
    }],
    ["CR LF becomes LF, a last line gains one, the length counts what is sent", async function () {
      var got = await get("crlf.txt");
      var expected = "first line\nsecond line\nlast line, no line end\n";
      return { kept: got.text === expected && got.length === "46" && got.bytes === 46, seen: JSON.stringify(got.text) + ", " + got.length };
    }],
    ["a lone CR and empty lines stay", async function () {
      var got = await get("line-ends.txt");
      return { kept: got.text === "a\rb\n\nc\n" && got.length === "7", seen: JSON.stringify(got.text) };
    }],
    ["every other byte is sent unchanged: a byte order mark, NUL, Ctrl-Z", async function () {
      var response = await fetch("bytes.txt", { cache: "no-store" });
      var bytes = Array.from(new Uint8Array(await response.arrayBuffer()));
      var expected = [0xef, 0xbb, 0xbf].concat(
        Array.from(new TextEncoder().encode("bom, then a NUL \0 and Ctrl-Z \x1a and more\n")));
      return { kept: JSON.stringify(bytes) === JSON.stringify(expected), seen: bytes.length + " bytes" };
    }],
    ["an empty file is an empty 200", async function () {
      var got = await get("empty.txt");
      return { kept: emptyAnswer(got), seen: got.status + ", length " + got.length };
    }],
    ["a dot inside a name is fine (a..b.txt)", async function () {
      var got = await get("a..b.txt");
      return { kept: got.text === "two dots inside a name\n", seen: JSON.stringify(got.text) };
    }],
    ["a missing file is an empty 200", async function () {
      var got = await get("missing.htm");
      return { kept: emptyAnswer(got), seen: got.status + ", length " + got.length };
    }],
    ["a cache-buster (?v=2) gives an empty answer: the name is used verbatim", async function () {
      var got = await get("guide.js?v=2");
      return { kept: emptyAnswer(got), seen: got.status + ", length " + got.length };
    }],
    ["a name the browser percent-encodes is not found: escapes are not decoded", async function () {
      var got = await get("with space.txt");
      return { kept: emptyAnswer(got), seen: got.status + ", length " + got.length };
    }],
    ["a piece of dots alone (.../) is refused", async function () {
      var got = await get(".../utf8.txt");
      return { kept: emptyAnswer(got), seen: got.status + ", length " + got.length };
    }],
    ["device names are refused, whatever the extension (con.css, nul.txt)", async function () {
      var seen = [];
      var kept = true;
      for (var name of ["con.css", "nul.txt"]) {
        var got = await get(name);
        kept = kept && emptyAnswer(got);
        seen.push(name + ": length " + got.length);
      }
      return { kept: kept, seen: seen.join(", ") };
    }],
    ["a symbolic link is followed, out of the folder too", async function () {
      var got = await get("linked.txt");
      return { kept: got.text === "outside the content folder\n", seen: JSON.stringify(got.text) };
    }],
    ["answers name no charset: a page needs <meta charset=\"utf-8\">", async function () {
      var got = await get("portal.htm");
      return { kept: got.type === "text/html" && document.characterSet === "UTF-8", seen: got.type + ", read as " + document.characterSet };
    }],
    ["the echo gives back the target; hexadecimal digits carry any text", async function () {
      var message = "Grüße: \"quotes\", a.dot, css, 100%, HTTP\nsecond line 😀";
      var hex = toHex(message);
      var got = await get("/echo/" + hex);
      return { kept: got.text === "echo/" + hex && fromHex(got.text.slice(5)) === message, seen: got.text.slice(0, 40) + "..." };
    }],
    ["a text that starts with U+FEFF comes back exactly (ignoreBOM)", async function () {
      var message = "\ufeffbom first";
      var got = await get("/echo/" + toHex(message));
      var back = fromHex(got.text.slice(5));
      return { kept: back === message, seen: JSON.stringify(back) };
    }],
    ["a lone surrogate comes back as U+FFFD", async function () {
      var got = await get("/echo/" + toHex("a\ud800b"));
      var back = fromHex(got.text.slice(5));
      return { kept: back === "a\ufffdb", seen: JSON.stringify(back) };
    }],
    ["the largest message, " + largestDigits + " digits, comes back whole", async function () {
      var seen = await echoOfDigits(largestDigits);
      // Firefox sends no address much longer than that: from this page's origin, the largest it
      // sent was of 1048296 digits.
      if (seen !== "whole" && /Firefox/.test(navigator.userAgent)) {
        seen += "; the largest Firefox sends, 1048296 digits: " + (await echoOfDigits(1048296));
        return { kept: /: whole$/.test(seen), seen: seen };
      }
      return { kept: seen === "whole", seen: seen };
    }],
    ["a larger message comes back doubled (or the browser refuses it)", async function () {
      var seen = await echoOfDigits(largestDigits + 2);
      return { kept: /^(doubled|refused by the browser)/.test(seen), seen: seen };
    }],
    ["dir/. reaches the server as dir/, which holds no dot: it is echoed", async function () {
      var got = await get("dir/.");
      return { kept: got.text === "dir/" && got.type === "text/plain", seen: JSON.stringify(got.text) + ", " + got.type };
    }],
    ["a POST whose request holds GET anywhere is answered with the default page", async function () {
      var page = await get("/");
      var got = await get("/", { method: "POST", headers: { "Content-Type": "text/plain" }, body: "please GET this" });
      return { kept: got.text === page.text && got.type === "text/html" && page.bytes > 0, seen: got.bytes + " bytes, " + got.type };
    }],
    ["the echo is plain text, never a page", async function () {
      var got = await get("/echo/6869");
      return { kept: got.type === "text/plain", seen: got.type };
    }],
    ["a POST's body lines come back, not its target; those with a colon, HTTP or one character do not", async function () {
      var got = await get("/echo/6869", {
        method: "POST",
        headers: { "Content-Type": "text/plain" },
        body: "a\nSubject: hi\nHTTP is fine\nkept line\r\nand this one",
      });
      return { kept: got.text === "kept line\nand this one\n", seen: JSON.stringify(got.text) };
    }],
    ["the page sees every response field of its own server", async function () {
      var got = await get("utf8.txt");
      return { kept: got.allowOrigin === "*", seen: "allow-origin " + got.allowOrigin };
    }],
    ["a worker from a Blob URL of the script's text runs", async function () {
      var script = await get("worker.js");
      var url = URL.createObjectURL(new Blob([script.text], { type: "text/javascript" }));
      var answer = await askWorker(url);
      URL.revokeObjectURL(url);
      return { kept: answer === "cba", seen: answer };
    }],
    ["a worker from a Blob URL reaches the server by absolute URLs", async function () {
      var url = await blobOf("echo-worker.js");
      var answer = await askWorker(url, { origin: location.origin, way: "absolute" });
      URL.revokeObjectURL(url);
      return { kept: answer === "echo/6869, hex.js loaded", seen: answer };
    }],
    ["in a worker from a Blob URL, relative URLs and importScripts of a file fail", async function () {
      var url = await blobOf("echo-worker.js");
      var relative = await askWorker(url, { origin: location.origin, way: "relative" });
      var file = await askWorker(url, { origin: location.origin, way: "file" });
      URL.revokeObjectURL(url);
      return {
        kept: /^threw/.test(relative) && /^threw/.test(file),
        seen: "relative: " + relative + "; importScripts of the file: " + file,
      };
    }],
    ["modules from Blob URLs run once each import names a Blob URL, not a relative one", async function () {
      async function imported(text) {
        var url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
        try {
          return (await import(url)).answer;
        } catch (error) {
          return "threw";
        } finally {
          URL.revokeObjectURL(url);
        }
      }
      var dependency = await blobOf("blob-dependency.js");
      var main = (await get("blob-module.js")).text;
      var rewritten = await imported(main.replace('"./blob-dependency.js"', JSON.stringify(dependency)));
      var relative = await imported(main);
      URL.revokeObjectURL(dependency);
      return { kept: rewritten === "imported" && relative === "threw", seen: "rewritten: " + rewritten + ", relative: " + relative };
    }],
    ["a worker from the file itself (engines differ; not relied on)", async function () {
      return { kept: null, seen: await askWorker("worker.js") };
    }],
    ["a data: image shows", async function () {
      await loaded;
      var image = document.getElementById("data-image");
      return { kept: image.complete && image.naturalWidth > 0, seen: "width " + image.naturalWidth };
    }],
    ["inline SVG shows", async function () {
      var box = document.getElementById("inline-svg").getBoundingClientRect();
      return { kept: box.width === 16 && box.height === 16, seen: box.width + " x " + box.height };
    }],
    ["an .svg file does not show in an <img> (it is served as text/html)", async function () {
      await loaded;
      var image = document.getElementById("file-image");
      return { kept: image.complete && image.naturalWidth === 0, seen: "width " + image.naturalWidth };
    }],
  ];

  function show(name, result) {
    var row = document.createElement("tr");
    // What was seen is cut short: a long unbroken text would make the page too wide to show.
    var cells = [name, result.kept === null ? "seen" : result.kept ? "kept" : "BROKEN", result.seen.slice(0, 300)];
    cells.forEach(function (text, i) {
      var cell = document.createElement("td");
      cell.textContent = text;
      if (i === 1 && result.kept !== null) {
        cell.className = result.kept ? "kept" : "broken";
      }
      row.appendChild(cell);
    });
    document.querySelector("#checks tbody").appendChild(row);
  }

  // One at a time: the server serves one connection at a time anyway.
  window.guideChecks = (async function () {
    var results = {};
    for (var i = 0; i < checks.length; i++) {
      var name = checks[i][0];
      try {
        results[name] = await checks[i][1]();
      } catch (error) {
        results[name] = { kept: false, seen: "threw: " + error.message };
      }
      show(name, results[name]);
    }
    var broken = Object.keys(results).filter(function (name) {
      return results[name].kept === false;
    });
    document.getElementById("state").textContent =
      broken.length === 0 ? "Every promise is kept." : broken.length + " promises are broken.";
    return results;
  })();

  // For the browser tests: a file's text as a default fetch gets it, cache rules and all.
  window.fetchText = async function (name) {
    return (await fetch(name)).text();
  };
})();
