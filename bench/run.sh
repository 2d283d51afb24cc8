#!/usr/bin/env bash
# Benchmark of static file serving: this server with its trace where users put it, nginx,
# lighttpd where it is installed, and two floors of our own on the same files in the same run,
# in private network namespaces (port 8085 stays free for everyone else). Needs root (for
# unshare), nginx, python3 (to write the files) and tmux (the terminal row).
#
#   bench/run.sh [--cores LIST] [--out FILE] [--rows LIST] [--files LIST] [--ours PATH]
#                [--also LABEL=PATH]... [--also-grow LABEL=PATH]... [http_bench arguments]
#
# --cores: the CPUs to use, e.g. 8-13 (at least three). The servers share the first (they are
#   measured one at a time), the readers of the pipe and terminal rows take the second, and the
#   clients the rest, so servers and clients never share a core. Default: the last six CPUs allowed
#   (all of them where fewer are allowed).
# --out: where the result table goes, with the date and the commit it was measured on; default
#   docs/measurements/benchmark.md.
# --rows: the rows besides ours and nginx, of ours-grow,ours-pipe,ours-null,ours-tty,nginx-close,
#   lighttpd,floor,floor+trace (all of them by default; "none" for none), and floor+read, asked
#   for by name. With floor+trace, every sink of ours measured has a floor that writes the same
#   trace to the same kind of sink. floor+read is the floor with the trace that reads each file for
#   every request as ours does, to a file and to /dev/null, paired with ours and ours-null: what
#   of ours's gap to the floor is the file's reading.
# --files: the files to measure, of f1k,f2k,f10k,f200k,f1m,f4m,f10m (all but f4m by default).
# --ours: the program measured in the rows of ours, instead of this tree's build: to measure an
#   earlier build the same way.
# --also: one more instance of our server, the program at PATH, trace to a file: for
#   interleaved comparisons of two builds.
# --also-grow: the same with the trace to a file left to grow, opened as ours-grow's is.
# Other arguments go to http_bench, for example --rounds 3 or --window-ms 500.
# -h, --help: this text.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Asked for help, it says how to use it before it builds or measures anything (a measurement
# would also rewrite the committed table).
for argument in "$@"; do
  if [[ "$argument" == -h || "$argument" == --help ]]; then
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0
  fi
done

if [[ "${WEBSERVER_BENCH_INSIDE:-}" != 1 ]]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target webserver http_bench floor_server >/dev/null
  exec env WEBSERVER_BENCH_INSIDE=1 unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

commandLine="$*"
allowed=$(taskset -pc $$ | sed 's/.*: //')
cpus=()
for range in ${allowed//,/ }; do
  cpus+=($(seq "${range%-*}" "${range#*-}"))
done
# The last six, or all where fewer are allowed (bash gives nothing for an offset past the start).
if [[ ${#cpus[@]} -gt 6 ]]; then
  cores="${cpus[*]: -6}"
else
  cores="${cpus[*]}"
fi
cores=${cores// /,}
out="$root/docs/measurements/benchmark.md"
rows=ours-grow,ours-pipe,ours-null,ours-tty,nginx-close,lighttpd,floor,floor+trace
ours="$root/build/dev/app/webserver"
fileNames=f1k,f2k,f10k,f200k,f1m,f10m
also=()
alsoGrow=()
benchArgs=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --files) fileNames=$2; shift 2 ;;
    --ours) ours=$(realpath "$2"); shift 2 ;;
    --also) also+=("$2"); shift 2 ;;
    --also-grow) alsoGrow+=("$2"); shift 2 ;;
    *) benchArgs+=("$1"); shift ;;
  esac
done
chosen=()
for range in ${cores//,/ }; do
  chosen+=($(seq "${range%-*}" "${range#*-}"))
done
if [[ ${#chosen[@]} -lt 3 ]]; then
  echo "run.sh: --cores needs at least three CPUs" >&2
  exit 2
fi
serverCore=${chosen[0]}
readerCore=${chosen[1]}
clientCores="${chosen[*]:2}"
clientCores=${clientCores// /,}

wanted() {
  [[ ",$rows," == *",$1,"* ]]
}
fileArgs=()
for name in ${fileNames//,/ }; do
  fileArgs+=(--file "$name.htm")
done

ourPort=8085
nginxPort=8086
lighttpdPort=8087
floorPort=8088
floorTracePort=8089
nginxClosePort=8090
floorGrowPort=8091
floorPipePort=8092
floorNullPort=8093
floorTtyPort=8094
floorReadPort=8095
floorReadNullPort=8096
work=$(mktemp -d /tmp/webserver-bench.XXXXXX)
chmod 755 "$work"
tmuxSocket="$work/tmux.sock"
started=()
inputs=()
stopAll() {
  for fd in "${inputs[@]}"; do
    exec {fd}>&-
  done
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [[ -S "$tmuxSocket" ]]; then
    tmux -S "$tmuxSocket" kill-server 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stopAll EXIT

mkdir -p "$work/repo" "$work/stub" "$work/lighttpd"

# Text files of LF-ended lines, as a browser interface would be served.
python3 - "$work/repo" <<'PY'
import sys
folder = sys.argv[1]
sizes = (("f1k.htm", 1024), ("f2k.htm", 2 * 1024), ("f10k.htm", 10 * 1024),
         ("f200k.htm", 200 * 1024), ("f1m.htm", 1024 * 1024), ("f4m.htm", 4 * 1024 * 1024),
         ("f10m.htm", 10 * 1024 * 1024))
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

# No desktop opener, so that no instance starts a browser.
printf '#!/bin/sh\nexit 0\n' >"$work/stub/xdg-open"
chmod +x "$work/stub/xdg-open"

# An instance of our server in a network namespace of its own (it listens on the fixed port),
# started from a folder whose ../repo/ is the content, Enter on a pipe nobody writes: its
# folders, then the command that runs it, for `bash -c`, with its standard output left to the
# caller.
prepareOurs() {
  mkdir -p "$work/$1/run"
  mkfifo "$work/$1/console-input"
  ln -s "$work/repo" "$work/$1/repo"
}
ourCommand() {
  local name=$1 program=$2
  printf 'cd %q && PATH=%q exec unshare -n sh -c %q <%q' "$work/$name/run" "$work/stub:$PATH" \
    "ip link set lo up && exec taskset -c $serverCore $program" "$work/$name/console-input"
}

# Enter is never pressed: the end of the run ends each instance by its id.
holdConsoleInput() {
  local fd
  exec {fd}>"$work/$1/console-input"
  inputs+=("$fd")
}

servers=()
probed=()
traces=()
growing=()
# The sink is opened for appending (the bench truncates it meanwhile) unless a fourth argument
# says "write": opened as `>` opens it, where the trace can copy a file into it.
startOurs() {
  local label=$1 program=$2 sink=$3 mode=${4:-append}
  prepareOurs "$label"
  if [[ "$mode" == write ]]; then
    bash -c "$(ourCommand "$label" "$program")" >"$sink" &
  else
    bash -c "$(ourCommand "$label" "$program")" >>"$sink" &
  fi
  started+=($!)
  servers+=(--server "$label" "$ourPort" "$!" whole)
  holdConsoleInput "$label"
}

# The trace to a file, truncated before every window.
startOurs ours "$ours" "$work/trace.txt"
traces+=(--trace "$work/trace.txt")
probed+=(--probe-server ours)
for extra in "${also[@]}"; do
  startOurs "${extra%%=*}" "${extra#*=}" "$work/trace-${extra%%=*}.txt"
  traces+=(--trace "$work/trace-${extra%%=*}.txt")
done
# The trace to a file that is left to grow, as a user's redirect (`>`) does.
if wanted ours-grow; then
  startOurs ours-grow "$ours" "$work/trace-grow.txt" write
  growing+=(--growing-trace "$work/trace-grow.txt")
fi
for extra in "${alsoGrow[@]}"; do
  startOurs "${extra%%=*}" "${extra#*=}" "$work/trace-grow-${extra%%=*}.txt" write
  growing+=(--growing-trace "$work/trace-grow-${extra%%=*}.txt")
done
# The trace to a pipe, read by a process on a core of its own.
if wanted ours-pipe; then
  mkfifo "$work/trace.pipe"
  taskset -c "$readerCore" cat "$work/trace.pipe" >/dev/null &
  started+=($!)
  startOurs ours-pipe "$ours" "$work/trace.pipe"
fi
# The trace to the null device, which takes everything at once.
if wanted ours-null; then
  startOurs ours-null "$ours" /dev/null
fi
# A command in a tmux pane of its own, its terminal's server on the readers' core, started after
# the pane has written its shell's id to `pidFile`.
inTmux() {
  local pidFile=$1 command=$2
  local paneCommand="echo \$\$ >$pidFile && $command"
  if [[ -S "$tmuxSocket" ]]; then
    TERM=xterm-256color taskset -c "$readerCore" tmux -S "$tmuxSocket" \
      new-window -d "bash -c $(printf '%q' "$paneCommand")"
  else
    TERM=xterm-256color taskset -c "$readerCore" tmux -S "$tmuxSocket" -f /dev/null \
      new-session -d -x 200 -y 50 "bash -c $(printf '%q' "$paneCommand")"
  fi
  for _ in $(seq 50); do
    [[ -s "$pidFile" ]] && break
    sleep 0.1
  done
}
# The trace to a terminal: a tmux pane.
haveTmux=false
if ! wanted ours-tty; then
  :
elif command -v tmux >/dev/null; then
  haveTmux=true
  prepareOurs ours-tty
  inTmux "$work/tty.pid" "$(ourCommand ours-tty "$ours")"
  holdConsoleInput ours-tty
  ttyPid=$(cat "$work/tty.pid")
  started+=("$ttyPid")
  servers+=(--server ours-tty "$ourPort" "$ttyPid" whole)
else
  echo "run.sh: tmux is not installed; measuring without the terminal row" >&2
fi

# nginx as its users run it (keep-alive on, as by default), and with `keepalive_timeout 0` (a
# close after every answer, which costs it less): one worker, access log on, sendfile.
startNginx() {
  local label=$1 port=$2 keepAlive=$3
  mkdir -p "$work/$label/logs" "$work/$label/temp"
  cat >"$work/$label/nginx.conf" <<CONF
worker_processes 1;
pid $work/$label/nginx.pid;
error_log $work/$label/logs/error.log;
events { worker_connections 64; }
http {
  access_log $work/$label/logs/access.log;
  sendfile on;
  tcp_nopush on;
  $keepAlive
  types { text/html htm; }
  default_type text/html;
  client_body_temp_path $work/$label/temp/body;
  proxy_temp_path $work/$label/temp/proxy;
  fastcgi_temp_path $work/$label/temp/fastcgi;
  uwsgi_temp_path $work/$label/temp/uwsgi;
  scgi_temp_path $work/$label/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/repo;
  }
}
CONF
  taskset -c "$serverCore" nginx -p "$work/$label/" -c "$work/$label/nginx.conf" \
    -e "$work/$label/logs/error.log" -g 'daemon off;' &
  started+=($!)
  servers+=(--server "$label" "$port" "$!" body)
  ports+=("$port")
}
ports=()
startNginx nginx "$nginxPort" ""
if wanted nginx-close; then
  startNginx nginx-close "$nginxClosePort" "keepalive_timeout 0;"
fi
# One process, access log on and a close after every answer.
if ! wanted lighttpd; then
  :
elif command -v lighttpd >/dev/null; then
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
  taskset -c "$serverCore" lighttpd -D -f "$work/lighttpd/lighttpd.conf" &
  started+=($!)
  servers+=(--server lighttpd "$lighttpdPort" "$!" body)
  probed+=(--probe-server lighttpd)
  ports+=("$lighttpdPort")
else
  echo "run.sh: lighttpd is not installed; measuring without it" >&2
fi
probed+=(--probe-server nginx)

# The floor, and the floor that also writes each answer's trace bytes, exactly ours's, in one
# call, to each kind of sink ours is measured on: what the trace itself costs there.
baselines=(--baseline nginx)
pairs=()
floorCommand() {
  printf 'exec taskset -c %q %q %q %q --trace %s' "$serverCore" \
    "$root/build/dev/bench/floor_server" "$1" "$work/repo" "${2:-}"
}
startFloorTrace() {
  local label=$1 port=$2 pairedWith=$3
  servers+=(--server "$label" "$port" "$!" whole)
  ports+=("$port")
  pairs+=(--pair "$pairedWith" "$label")
}
if wanted floor; then
  taskset -c "$serverCore" "$root/build/dev/bench/floor_server" "$floorPort" "$work/repo" \
    >/dev/null &
  started+=($!)
  servers+=(--server floor "$floorPort" "$!" whole)
  ports+=("$floorPort")
fi
if wanted floor+trace; then
  bash -c "$(floorCommand "$floorTracePort")" >>"$work/trace-floor.txt" &
  started+=($!)
  startFloorTrace floor+trace "$floorTracePort" ours
  traces+=(--trace "$work/trace-floor.txt")
  baselines+=(--baseline floor+trace)
  if wanted ours-grow; then
    bash -c "$(floorCommand "$floorGrowPort")" >"$work/trace-floor-grow.txt" &
    started+=($!)
    startFloorTrace floor+trace-grow "$floorGrowPort" ours-grow
    growing+=(--growing-trace "$work/trace-floor-grow.txt")
  fi
  if wanted ours-pipe; then
    mkfifo "$work/trace-floor.pipe"
    taskset -c "$readerCore" cat "$work/trace-floor.pipe" >/dev/null &
    started+=($!)
    bash -c "$(floorCommand "$floorPipePort")" >"$work/trace-floor.pipe" &
    started+=($!)
    startFloorTrace floor+trace-pipe "$floorPipePort" ours-pipe
  fi
  if wanted ours-null; then
    bash -c "$(floorCommand "$floorNullPort")" >/dev/null &
    started+=($!)
    startFloorTrace floor+trace-null "$floorNullPort" ours-null
  fi
  if [[ "$haveTmux" == true ]]; then
    inTmux "$work/tty-floor.pid" "$(floorCommand "$floorTtyPort")"
    floorTtyPid=$(cat "$work/tty-floor.pid")
    started+=("$floorTtyPid")
    servers+=(--server floor+trace-tty "$floorTtyPort" "$floorTtyPid" whole)
    ports+=("$floorTtyPort")
    pairs+=(--pair ours-tty floor+trace-tty)
  fi
fi

if wanted floor+read; then
  bash -c "$(floorCommand "$floorReadPort" --read)" >>"$work/trace-floor-read.txt" &
  started+=($!)
  startFloorTrace floor+read+trace "$floorReadPort" ours
  traces+=(--trace "$work/trace-floor-read.txt")
  if wanted ours-null; then
    bash -c "$(floorCommand "$floorReadNullPort" --read)" >/dev/null &
    started+=($!)
    startFloorTrace floor+read+trace-null "$floorReadNullPort" ours-null
  fi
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
# Our instances listen in their own namespaces: the warm-up of http_bench waits for none of
# them, so they are given the moment they need.
sleep 1

commit=$(git -C "$root" rev-parse --short HEAD)
if [[ -n "$(git -C "$root" status --porcelain --untracked-files=no -- . ":!${out#"$root"/}" \
  2>/dev/null)" ]]; then
  commit="$commit with uncommitted changes"
fi
result="$work/result.md"
status=0
taskset -c "$clientCores" "$root/build/dev/bench/http_bench" --content "$work/repo" \
  "${fileArgs[@]}" "${servers[@]}" --silent 0 --silent 1 --silent 3 --probe-file f2k.htm \
  "${probed[@]}" "${baselines[@]}" "${pairs[@]}" --memory ours "${traces[@]}" "${growing[@]}" \
  "${benchArgs[@]}" >"$result" || status=$?

readRows=
if wanted floor+read; then
  readRows="; \`floor+read+trace\` and \`floor+read+trace-null\` the same reading each file"
  readRows+=" anew for every request as ours does (not a floor: what the reading costs)"
fi
mkdir -p "$(dirname "$out")"
{
  echo "# Benchmark: static files, this server and its peers"
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on commit $commit with" \
    "\`bench/run.sh${commandLine:+ $commandLine}\`: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) CPUs," \
    "Linux $(uname -r), $(nginx -v 2>&1 | sed 's/.*: //'), $(lighttpd -v 2>/dev/null | head -1 |
      cut -d' ' -f1). Servers on CPU $serverCore, pipe and terminal readers on" \
    "CPU $readerCore, clients on CPUs $clientCores."
  echo
  echo "Rows: \`ours\` is this server with its trace to a file truncated before every window," \
    "\`ours-grow\` to a file left to grow (opened with \`>\`, the others with \`>>\`)," \
    "\`ours-pipe\` to a pipe read by \`cat\`, \`ours-null\` to /dev/null, \`ours-tty\`" \
    "to a tmux pane; \`nginx\` runs as its users run it (keep-alive on: the client closes" \
    "once the answer is in), \`nginx-close\` with \`keepalive_timeout 0\`; \`floor\` is" \
    "bench/floor_server.cpp (accept, read to the blank line, send the answer from memory, shut" \
    "down, close, no trace), \`floor+trace\` and \`floor+trace-<sink>\` the same writing each" \
    "answer's trace bytes, exactly ours's, in one writev to the same kind of sink as the ours" \
    "row it is paired with: what the trace itself costs there$readRows. The rows take turns in an" \
    "order shuffled for every file of every round. CPU is the scheduler's count for all" \
    "threads of the server's processes (the readers of a pipe or terminal are not in it);" \
    "every answer is checked byte for byte."
  echo
  cat "$result"
} >"$out"
cat "$out"
echo "run.sh: the table is in $out" >&2
exit "$status"
