#!/usr/bin/env bash
# Benchmark of static file serving: this server, nginx and, where it is installed, lighttpd on the
# same files in the same run, in a private network namespace (port 8085 stays free for everyone
# else). Needs root (for unshare), nginx and python3 (to write the files). Extra arguments go to
# http_bench, for example --rounds 3 or --window-ms 500. WEBSERVER_BENCH_FILES, a list such as
# "f1k.htm f2k.htm", measures only those files and no wait behind silent connections.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${WEBSERVER_BENCH_INSIDE:-}" != 1 ]]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target webserver http_bench >/dev/null
  exec env WEBSERVER_BENCH_INSIDE=1 unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

ourPort=8085
nginxPort=8086
lighttpdPort=8087
work=$(mktemp -d /tmp/webserver-bench.XXXXXX)
chmod 755 "$work"
started=()
stopAll() {
  exec 3>&- 2>/dev/null || true
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stopAll EXIT

mkdir -p "$work/repo" "$work/run" "$work/stub" "$work/nginx/logs" "$work/nginx/temp" \
  "$work/lighttpd"

# Text files of LF-ended lines, as a browser interface would be served.
python3 - "$work/repo" <<'PY'
import sys
folder = sys.argv[1]
sizes = (("f1k.htm", 1024), ("f2k.htm", 2 * 1024), ("f10k.htm", 10 * 1024),
         ("f200k.htm", 200 * 1024), ("f1m.htm", 1024 * 1024), ("f10m.htm", 10 * 1024 * 1024))
for name, size in sizes:
    lines, total, n = [], 0, 0
    while total < size:
        line = "<p>line %d of %s: the quick brown fox jumps over the lazy dog</p>\n" % (n, name)
        line = line[: max(1, size - total - 1)].rstrip("\n") + "\n"
        lines.append(line)
        total += len(line)
        n += 1
    with open(folder + "/" + name, "w", newline="\n") as out:
        out.write("".join(lines))
PY

# Our server: content in ../repo/ of its working directory, console trace to a file (or, with
# WEBSERVER_BENCH_TRACE, to null, a pipe read by cat, or a tmux pane), Enter on a pipe we hold,
# and no desktop opener to start a browser. WEBSERVER_BENCH_PROGRAM measures another build of it.
program=${WEBSERVER_BENCH_PROGRAM:-$root/build/dev/app/webserver}
traceTo=${WEBSERVER_BENCH_TRACE:-file}
printf '#!/bin/sh\nexit 0\n' >"$work/stub/xdg-open"
chmod +x "$work/stub/xdg-open"
mkfifo "$work/run/console-input"
traceArguments=()
case "$traceTo" in
  file)
    console="$work/trace.txt"
    traceArguments=(--trace "$console")
    ;;
  null) console=/dev/null ;;
  pipe)
    mkfifo "$work/run/console-output"
    cat "$work/run/console-output" >/dev/null &
    started+=("$!")
    console="$work/run/console-output"
    ;;
  tmux) ;;
  *)
    echo "run.sh: WEBSERVER_BENCH_TRACE is file, null, pipe or tmux" >&2
    exit 2
    ;;
esac
if [[ "$traceTo" == tmux ]]; then
  tmux -S "$work/tmux" -f /dev/null new-session -d -x 160 -y 50 -c "$work/run" \
    "PATH='$work/stub:$PATH' exec '$program' <console-input"
  ourPid=$(tmux -S "$work/tmux" display-message -p '#{pane_pid}')
else
  (cd "$work/run" && PATH="$work/stub:$PATH" exec "$program" <"$work/run/console-input" \
    >>"$console") &
  ourPid=$!
fi
started+=("$ourPid")
exec 3>"$work/run/console-input"

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/logs/access.log;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  types { text/html htm; }
  default_type text/html;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen 127.0.0.1:$nginxPort;
    root $work/repo;
  }
}
CONF
nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" \
  -g 'daemon off;' &
nginxPid=$!
started+=("$nginxPid")

servers=(--server ours "$ourPort" "$ourPid" whole --server nginx "$nginxPort" "$nginxPid" body)
ports=("$ourPort" "$nginxPort")
# One process, access log on and a close after every answer, as nginx is set up above.
if command -v lighttpd >/dev/null; then
  cat >"$work/lighttpd/lighttpd.conf" <<CONF
server.document-root = "$work/repo"
server.bind = "127.0.0.1"
server.port = $lighttpdPort
server.errorlog = "$work/lighttpd/error.log"
server.modules = ("mod_accesslog")
accesslog.filename = "$work/lighttpd/access.log"
server.max-keep-alive-requests = 0
mimetype.assign = (".htm" => "text/html")
CONF
  lighttpd -D -f "$work/lighttpd/lighttpd.conf" &
  lighttpdPid=$!
  started+=("$lighttpdPid")
  servers+=(--server lighttpd "$lighttpdPort" "$lighttpdPid" body)
  ports+=("$lighttpdPort")
else
  echo "run.sh: lighttpd is not installed; measuring without it" >&2
fi

for port in "${ports[@]}"; do
  for _ in $(seq 50); do
    if (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      continue 2
    fi
    sleep 0.1
  done
  echo "run.sh: nothing listens on port $port" >&2
  exit 1
done

measured=()
if [[ -n "${WEBSERVER_BENCH_FILES:-}" ]]; then
  for name in $WEBSERVER_BENCH_FILES; do
    measured+=(--file "$name")
  done
else
  measured=(--file f1k.htm --file f2k.htm --file f10k.htm --file f200k.htm --file f1m.htm
    --file f10m.htm --silent 0 --silent 1 --silent 3 --probe-file f2k.htm)
fi
status=0
"$root/build/dev/bench/http_bench" --content "$work/repo" "${measured[@]}" "${servers[@]}" \
  --baseline nginx --memory ours "${traceArguments[@]}" "$@" || status=$?
if [[ "$traceTo" == tmux ]]; then
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
fi

# Enter ends our server; it is given a moment before stopAll ends it by its id.
printf '\n' >&3
for _ in $(seq 30); do
  kill -0 "$ourPid" 2>/dev/null || break
  sleep 0.1
done
exit "$status"
