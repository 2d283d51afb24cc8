// Served as text/html, which no engine runs as a module: this must never run.
window.moduleRan = true;
