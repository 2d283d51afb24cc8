// A worker's script: answers each message with its text reversed.
onmessage = function (event) {
  postMessage(String(event.data).split("").reverse().join(""));
};
