#!/usr/bin/env bash
# The Windows build: cross-built with MinGW-w64, its test programs and the program suites
# (tests/program: serving, the process, the hostile clients) run against webserver.exe under Wine;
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
finish() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap finish EXIT

# Wine gives Windows names their Linux file names in the locale's character set; a machine that
# sets no locale (a fresh minimal Debian) has ASCII alone, and the tests' folders with names from
# other scripts could not be made.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi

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

# The test programs, and the program suites and hostile clients against webserver.exe (which
# find the opener they give it where Wine's browser looks by default, on PATH).
start=$SECONDS
if [ "$rows" = long ]; then
    # Verbose, so that the long rows show their progress as they go.
    ctest --preset windows -L long --verbose
    echo "long rows under wine: $((SECONDS - start)) s"
    exit 0
fi
ctest --preset windows-everyday
# What Wine cannot model, and why: said even though the run passed.
sed -n '/^skipped rows:/,/^$/p' $build/Testing/Temporary/LastTest.log
grep -h -o '(__main__.*\.\.\. skipped .*' $build/Testing/Temporary/LastTest.log | sort -u || true
echo "test programs, program suites and hostile clients under wine: $((SECONDS - start)) s"

# From here on the interface is opened with a script that does nothing, so that the program
# under the browser scenarios starts no browser of Wine's choosing.
printf '#!/bin/sh\nexit 0\n' >"$scratch/browser"
chmod +x "$scratch/browser"
"$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$scratch/browser" /f >/dev/null

failures=0
start=$SECONDS
ctest --preset windows -L browser --no-tests=error || failures=$((failures + 1))
echo "browser scenarios against webserver.exe under wine: $((SECONDS - start)) s"

scripts/check-package.sh $build/package/webserver-windows-x86_64.zip "$wine" ||
    failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then
    exit 1
fi
