// Loaded into a worker by importScripts with an absolute URL.
self.hexLoaded = "hex.js loaded";
