// A worker made from a Blob URL, whose base is that URL: told the page's origin, it reaches the
// server by absolute URLs and loads a script from a Blob URL of its text, since importScripts
// refuses a script served as text/html. Told to, it tries what does not work everywhere: a
// relative URL, or importScripts of the file itself.
onmessage = async function (event) {
  var origin = event.data.origin;
  try {
    if (event.data.way === "relative") {
      postMessage(await (await fetch("/echo/6869", { cache: "no-store" })).text());
      return;
    }
    if (event.data.way === "file") {
      importScripts(origin + "/hex.js");
    } else {
      var text = await (await fetch(origin + "/hex.js", { cache: "no-store" })).text();
      importScripts(URL.createObjectURL(new Blob([text], { type: "text/javascript" })));
    }
    var echo = await (await fetch(origin + "/echo/6869", { cache: "no-store" })).text();
    postMessage(echo + ", " + self.hexLoaded);
  } catch (error) {
    postMessage("threw: " + error.message);
  }
};
