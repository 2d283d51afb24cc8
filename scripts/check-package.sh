#!/usr/bin/env bash
# check-package.sh ARCHIVE [LOADER]: the download as a user gets it. Unpacks the package into a
# fresh folder, checks that it explains itself (README.txt and the interface guide beside bin/,
# the guide reading right there as scripts/check-package-guide.sh checks it, with CR LF line ends
# in a ZIP, which is for Windows), starts the program from its bin/ folder (through LOADER, e.g.
# Wine's, if given), as a double-click does, and checks that the default page is repo/portal.htm,
# served as text, byte for byte; then ends it with Enter. Uses port 8085.
set -euo pipefail
archive=$(realpath "$1")
loader=${2:-}
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
server_pid=
finish() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap finish EXIT

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$archive")
folders=("$scratch"/unpacked/*)
if [ ${#folders[@]} -ne 1 ] || [ ! -d "${folders[0]}/bin" ] || [ ! -d "${folders[0]}/repo" ]; then
    echo "WRONG: the package does not unpack into one folder holding bin/ and repo/:"
    (cd "$scratch/unpacked" && find . | sort)
    exit 1
fi
for text in README.txt interface-guide.md; do
    if [ ! -s "${folders[0]}/$text" ]; then
        echo "WRONG: the package holds no $text beside bin/"
        exit 1
    fi
done
scripts/check-package-guide.sh "${folders[0]}"
case $archive in
*.zip)
    # Every line of the Windows texts ends in CR LF.
    for text in README.txt interface-guide.md; do
        if grep -q $'[^\r]$\|^$' "${folders[0]}/$text"; then
            echo "WRONG: the ZIP's $text has lines that do not end in CR LF"
            exit 1
        fi
    done
    ;;
esac
bin=${folders[0]}/bin
programs=("$bin"/webserver*)
for file in repo/*; do
    if ! cmp -s "$file" "${folders[0]}/repo/$(basename "$file")"; then
        echo "WRONG: the package's repo/ differs from repo/ at $(basename "$file")"
        exit 1
    fi
done

# Where the desktop has an opener, the program calls it: a stand-in that opens nothing.
mkdir "$scratch/opener"
printf '#!/bin/sh\n' >"$scratch/opener/xdg-open"
chmod +x "$scratch/opener/xdg-open"
mkfifo "$scratch/stdin"
(cd "$bin" && PATH=$scratch/opener:$PATH exec $loader "${programs[0]}") <"$scratch/stdin" \
    >"$scratch/console" 2>&1 &
server_pid=$!
exec 3>"$scratch/stdin"

page=$scratch/page
for _ in $(seq 1 150); do
    kill -0 "$server_pid" 2>/dev/null || break
    if curl -s -o "$page" --max-time 5 http://127.0.0.1:8085/; then
        break
    fi
    sleep 0.2
done
perl -0777 -pe 's/\r\n/\n/g; $_ .= "\n" if length && !/\n\z/' repo/portal.htm >"$scratch/expected"
echo >&3
exec 3>&-
status=0
for _ in $(seq 1 50); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$server_pid" 2>/dev/null; then
    echo "WRONG: the packaged program did not end after Enter"
    status=1
else
    wait "$server_pid" || { echo "WRONG: the packaged program ended with status $?"; status=1; }
    server_pid=
fi
if ! cmp -s "$page" "$scratch/expected"; then
    echo "WRONG: the packaged program, started from its bin/, did not serve repo/portal.htm:"
    diff <(od -c "$scratch/expected") <(od -c "$page" 2>/dev/null) | head -20 || true
    cat "$scratch/console"
    status=1
fi
[ "$status" -eq 0 ] && echo "served from the package: $(basename "$archive")"
exit "$status"
