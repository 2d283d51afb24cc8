#!/usr/bin/env bash
# check-package-guide.sh FOLDER: whether the interface guide in an unpacked package's FOLDER reads
# right there: it is the repository's docs/interface-guide.md less what it marks as for the
# repository only, no line is wider than 100 columns, it links to nothing the package lacks and
# names no file or folder of the repository that the package lacks, and in a Windows package (one
# with bin/webserver.exe) it gives the content folder as Windows writes it. Says what is wrong
# and fails at the first fault.
set -euo pipefail
folder=$(realpath "$1")
cd "$(dirname "$0")/.."
guide=$folder/interface-guide.md
wrong() {
    echo "WRONG: the package's interface-guide.md $*"
    exit 1
}

[ -s "$guide" ] || wrong "is missing or empty"
text=$(mktemp)
trap 'rm -f "$text"' EXIT
tr -d '\r' <"$guide" >"$text"

wide=$(perl -CSD -ne 'chomp; print "line $.: ", length, " columns\n" if length > 100' "$text")
[ -z "$wide" ] || wrong "has lines over 100 columns:"$'\n'"$wide"

# Markdown links: every one that is not to a web address or within the guide is to a file of the
# package.
while IFS= read -r target; do
    case $target in
    http://* | https://* | '#'*) ;;
    *) [ -e "$folder/${target%%#*}" ] || wrong "links to $target, which the package lacks" ;;
    esac
done < <(grep -o '\]([^)]*)' "$text" | sed 's/^](//; s/)$//')

# Code spans that name a file or folder of the repository which the package lacks.
while IFS= read -r name; do
    if [[ $name == */* && $name != [/.]* && $name != *' '* ]] && [ -e "$name" ] &&
        [ ! -e "$folder/$name" ]; then
        wrong "names $name, which the package lacks"
    fi
done < <(grep -o '`[^`]*`' "$text" | tr -d '`')

if [ -e "$folder/bin/webserver.exe" ] && ! grep -qF '`..\repo\`' "$text"; then
    wrong "does not give the content folder as Windows writes it, ..\\repo\\"
fi

# Lines the repository's guide lacks, or in another order.
foreign=$(diff "$text" docs/interface-guide.md | grep '^<' || true)
[ -z "$foreign" ] || wrong "holds lines that docs/interface-guide.md has not:"$'\n'"$foreign"
echo "the package's guide reads right there: $(basename "$folder")"
