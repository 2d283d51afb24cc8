#!/usr/bin/env bash
# The Windows build: cross-built with MinGW-w64, its test programs run under Wine, then
# webserver.exe serves a copy of repo/ under Wine and curl checks what comes back, byte for byte;
# the browser scenarios run against webserver.exe under Wine in Chromium, Firefox and WebKit
# (screenshots in build/windows/tests/browser/artifacts/<engine>/); last, the ZIP package is
# unpacked into a fresh folder and started from its bin/ under Wine.
# Everything under Wine runs in a private network namespace of its own, so port 8085 is ours.
# With --long it runs only the long rows under Wine instead.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Debian's wine64 keeps its loader and server here; the wine package would add wrappers on PATH.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
build=build/windows
program=$PWD/$build/app/webserver.exe
rows=everyday
if [ "${1:-}" = --long ]; then
    rows=long
    shift
elif [ "${1:-}" = --everyday ]; then
    shift
fi

if [ -z "${1:-}" ]; then
    cmake --preset windows
    cmake --build --preset windows
    cpack --preset windows
    if [ "$rows" = everyday ]; then
        scripts/browser-test-deps.sh
    fi
    exec scripts/in-private-network.sh bash "$0" "--$rows" --in-private-network
fi

scratch=$(mktemp -d)
server_pid=
finish() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
    fi
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap finish EXIT

# A fresh prefix; no Mono or Gecko, which nothing here needs and which would be offered for
# download. Its server is kept up between the many short runs and ended by finish.
export WINEDEBUG=-all WINEARCH=win64 WINEPREFIX=$scratch/prefix WINEDLLOVERRIDES="mscoree=;mshtml="
start=$SECONDS
mkdir -p "$WINEPREFIX"
"$wineserver" -p
(cd "$scratch" && "$wine" wineboot -i) >"$scratch/wineboot.log" 2>&1 || {
    cat "$scratch/wineboot.log"
    exit 1
}
echo "wine prefix ready in $((SECONDS - start)) s"

# The test programs, and the hostile clients against webserver.exe (which find the opener they
# give it where Wine's browser looks by default, on PATH).
start=$SECONDS
if [ "$rows" = long ]; then
    # Verbose, so that the long rows show their progress as they go.
    ctest --preset windows -L long --verbose
    echo "long rows under wine: $((SECONDS - start)) s"
    exit 0
fi
ctest --preset windows-everyday
# The hostile rows that Wine cannot model, and why: said even though the run passed.
sed -n '/^skipped rows:/,/^$/p' $build/Testing/Temporary/LastTest.log
echo "test programs and hostile clients under wine: $((SECONDS - start)) s"

# From here on the interface is opened with a script that notes the URL it was given.
cat >"$scratch/browser" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$scratch/launched"
EOF
chmod +x "$scratch/browser"
"$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$scratch/browser" /f >/dev/null

# The program itself, from a working directory whose ../repo/ is a copy of repo/, with a file of
# our own whose lines end in CR LF and whose last line has no end, and a folder named like a file.
start=$SECONDS
mkdir -p "$scratch/run/work"
cp -r repo "$scratch/run/repo"
printf 'first line\r\nsecond\rline\r\n\r\nlast line' >"$scratch/run/repo/line-ends.txt"
mkdir "$scratch/run/repo/folder.htm"
mkfifo "$scratch/stdin"
(cd "$scratch/run/work" && exec "$wine" "$program") <"$scratch/stdin" \
    >"$scratch/console" 2>&1 &
server_pid=$!
exec 3>"$scratch/stdin"

up=false
for _ in $(seq 1 150); do
    kill -0 "$server_pid" 2>/dev/null || break
    if curl -s -o /dev/null --max-time 2 http://127.0.0.1:8085/up-check; then
        up=true
        break
    fi
    sleep 0.2
done
if ! $up; then
    echo "webserver.exe did not answer on port 8085"
    cat "$scratch/console"
    exit 1
fi

# A file as the server reads text: a CR before a line feed dropped, a last line given its feed.
as_text() {
    perl -0777 -pe 's/\r\n/\n/g; $_ .= "\n" if length && !/\n\z/' "$1"
}

failures=0
# check NAME CONTENT_FILE CONTENT_TYPE CURL_ARGS...: the response head for that content, then the
# content and not one byte more; the connection closes there.
check() {
    local name=$1 content=$2 type=$3
    shift 3
    local got=$scratch/got.$name head=$scratch/head.$name
    local want_head=$scratch/want-head.$name want=$scratch/want.$name
    curl -s --max-time 10 -D "$head" -o "$got" "$@" || true
    python3 tests/program/webserver_process.py "$type" "$(wc -c <"$content")" >"$want_head"
    cp "$content" "$want"
    if cmp -s "$head" "$want_head" && cmp -s "$got" "$want"; then
        echo "served: $name"
    else
        echo "WRONG: $name"
        diff <(od -c "$want_head") <(od -c "$head") || true
        diff <(od -c "$want") <(od -c "$got") || true
        failures=$((failures + 1))
    fi
}

as_text repo/portal.htm >"$scratch/expect.default"
check default "$scratch/expect.default" text/html http://127.0.0.1:8085/
for file in "$scratch"/run/repo/*.*; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    type=text/html
    case $name in *css*) type=text/css ;; esac
    as_text "$file" >"$scratch/expect.$name"
    check "$name" "$scratch/expect.$name" "$type" "http://127.0.0.1:8085/$name"
done
: >"$scratch/expect.folder"
check folder "$scratch/expect.folder" text/html http://127.0.0.1:8085/folder.htm
printf 'echo-check' >"$scratch/expect.echo"
check echo "$scratch/expect.echo" text/plain http://127.0.0.1:8085/echo-check
printf 'first message\n' >"$scratch/expect.post"
check post "$scratch/expect.post" text/plain --data-binary 'first message' \
    http://127.0.0.1:8085/

# A second server finds the port taken: it says so and, started from a shell, ends before it
# starts listening.
set +e
(cd "$scratch/run/work" && timeout 60 "$wine" "$program") </dev/null >"$scratch/second" \
    2>"$scratch/second.errors"
status=$?
set -e
if [ "$status" -eq 0 ] || grep -q 'Starting Listener' "$scratch/second" ||
    ! grep -q 'Starting Web Server at Port : 8085' "$scratch/second" ||
    ! grep -q 'cannot serve on port 8085: another program is using port 8085' \
        "$scratch/second.errors"; then
    echo "WRONG: a second webserver.exe on the taken port (status $status):"
    cat "$scratch/second" "$scratch/second.errors"
    failures=$((failures + 1))
else
    echo "refused: a second server on port 8085"
fi

echo >&3
exec 3>&-
ended=false
for _ in $(seq 1 50); do
    if ! kill -0 "$server_pid" 2>/dev/null; then
        ended=true
        break
    fi
    sleep 0.2
done
if $ended; then
    wait "$server_pid" || { echo "webserver.exe ended with status $?"; failures=$((failures + 1)); }
    server_pid=
else
    echo "webserver.exe did not end after Enter"
    failures=$((failures + 1))
    kill "$server_pid" 2>/dev/null || true
fi

# With standard input at its end the program does not wait: it starts, opens the interface and
# ends at once, with status 0. Its console ends with the launch line, and the help for the user
# is on standard error.
set +e
(cd "$scratch/run/work" && timeout 60 "$wine" "$program") </dev/null >"$scratch/at-end" \
    2>"$scratch/at-end.errors"
status=$?
set -e
rule=---------------------------------------------------------------
printf '\n  Starting Web Server at Port : 8085\n%s\n\n  1) Starting Listener\n  2) Launching User Interface: http://127.0.0.1:8085\n' \
    "$rule" >"$scratch/expect.at-end"
# The same with the line ends a text-mode stream of the Windows C runtime writes.
sed 's/$/\r/' "$scratch/expect.at-end" >"$scratch/expect.at-end.crlf"
if [ "$status" -ne 0 ] || ! grep -q 'press Enter to stop' "$scratch/at-end.errors" ||
    ! { cmp -s "$scratch/at-end" "$scratch/expect.at-end" ||
        cmp -s "$scratch/at-end" "$scratch/expect.at-end.crlf"; }; then
    echo "WRONG: webserver.exe with standard input at its end (status $status):"
    od -c "$scratch/at-end" | tail -n 5
    cat "$scratch/at-end.errors"
    failures=$((failures + 1))
else
    echo "ended: webserver.exe with standard input at its end"
fi

# Enter while a client holds the worker and 200 more wait behind it, more than the backlog holds:
# the program ends within 2 s, with status 0.
python3 tests/program/stop_while_held.py --launcher "$wine" "$program" || failures=$((failures + 1))
# Wine gives a SIGINT to the program as the console's Ctrl-C: the control handler stops it in
# order, the trace written out whole, and it ends with a Ctrl-C's status (0xC000013A, whose low
# byte is 58), also while a client holds the worker. The window's close, logoff and shutdown come
# through the same handler, but headless Wine has no way to send them.
python3 tests/program/stop_on_signal.py --launcher "$wine" --status 58 INT "$program" ||
    failures=$((failures + 1))
python3 tests/program/stop_while_held.py --launcher "$wine" --signal INT --status 58 --queued 20 \
    "$program" || failures=$((failures + 1))

if ! grep -qx 'http://127.0.0.1:8085/\?' "$scratch/launched" 2>/dev/null; then
    echo "the interface was not opened at http://127.0.0.1:8085"
    failures=$((failures + 1))
fi
echo "webserver.exe under wine: $((SECONDS - start)) s"

start=$SECONDS
ctest --preset windows -L browser --no-tests=error || failures=$((failures + 1))
echo "browser scenarios against webserver.exe under wine: $((SECONDS - start)) s"

scripts/check-package.sh $build/package/webserver-windows-x86_64.zip "$wine" ||
    failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then
    echo "console of webserver.exe:"
    cat "$scratch/console"
    exit 1
fi
