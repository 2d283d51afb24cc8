// The portal's one script: sends a message through the server's echo and shows what comes back.
//
// The server answers a request whose target holds no dot with the target itself, byte for byte,
// and it treats a target holding a dot as a file name and one holding "css" as a style sheet.
// A message therefore travels as lowercase hexadecimal digits of its UTF-8 bytes: they hold no
// dot, no "css" and nothing the browser rewrites in a path.
(function () {
  "use strict";

  var echoPrefix = "echo/";

  function toHex(text) {
    var bytes = new TextEncoder().encode(text);
    var digits = "";
    for (var i = 0; i < bytes.length; i++) {
      digits += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    }
    return digits;
  }

  // The text that hexadecimal digits stand for, or null when they are not whole bytes.
  function fromHex(digits) {
    if (digits.length % 2 !== 0 || !/^[0-9a-f]*$/.test(digits)) {
      return null;
    }
    var bytes = new Uint8Array(digits.length / 2);
    for (var i = 0; i < bytes.length; i++) {
      bytes[i] = parseInt(digits.substr(i * 2, 2), 16);
    }
    // ignoreBOM keeps a leading U+FEFF: a plain TextDecoder drops it as a byte order mark.
    return new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
  }

  function showReply(element, text, failed) {
    element.textContent = text;
    element.classList.remove("empty");
    element.classList.toggle("failed", failed);
  }

  function send(message, reply, wire, button) {
    var target = echoPrefix + toHex(message);
    button.disabled = true;
    wire.textContent = "Sent GET /" + target;
    fetch("/" + target, { cache: "no-store" })
      .then(function (response) {
        return response.text();
      })
      .then(function (raw) {
        var echoed = raw.indexOf(echoPrefix) === 0 ? fromHex(raw.slice(echoPrefix.length)) : null;
        if (echoed === null) {
          showReply(reply, "The server answered with something other than the echo: " + raw, true);
        } else {
          showReply(reply, echoed, false);
        }
        wire.textContent = "Sent GET /" + target + ", received " + raw.length + " bytes.";
      })
      .catch(function (error) {
        showReply(reply, "No answer from the server: " + error.message, true);
      })
      .finally(function () {
        button.disabled = false;
      });
  }

  document.getElementById("served-from").textContent = window.location.host;
  var state = document.getElementById("script-state");
  state.textContent = "The page script is running.";
  state.classList.add("ready");

  var form = document.getElementById("echo-form");
  var message = document.getElementById("message");
  var reply = document.getElementById("reply");
  var wire = document.getElementById("wire");
  var button = document.getElementById("send");

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    if (message.value.length === 0) {
      showReply(reply, "Type a message first.", true);
      return;
    }
    send(message.value, reply, wire, button);
  });
  message.addEventListener("keydown", function (event) {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      form.requestSubmit();
    }
  });
})();
