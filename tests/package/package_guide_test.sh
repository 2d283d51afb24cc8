#!/usr/bin/env bash
# package_guide_test.sh GUIDE: the guide the build made for its package (GUIDE) passes
# scripts/check-package-guide.sh in a package folder made up around it, and each fault a package
# guide could have, planted in a copy of it, fails the check with its reason.
set -euo pipefail
built=$(realpath "$1")
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
package=$scratch/webserver
mkdir -p "$package/bin"
cp -r repo "$package/repo"
if grep -q $'\r' "$built"; then
    touch "$package/bin/webserver.exe"
fi

check() {
    scripts/check-package-guide.sh "$package" 2>&1 || true
}
cp "$built" "$package/interface-guide.md"
got=$(check)
if [[ $got != "the package's guide reads right there"* ]]; then
    echo "FAILED: the built guide does not pass: $got"
    exit 1
fi

# [fault, text appended to the guide, what the check must say]
faults=(
    "a link to a repository file" "See [the testing notes](docs/testing.md)." "links to docs/testing.md"
    "a line over 100 columns" "$(printf 'x%.0s' {1..101})" "over 100 columns"
    "a repository folder named" 'The tests are in `tests/browser/`.' "names tests/browser/"
    "a line the repository's guide lacks" "A line of the package's own." "that docs/interface-guide.md has not"
)
failed=0
for ((i = 0; i < ${#faults[@]}; i += 3)); do
    { cat "$built"; printf '%s\n' "${faults[i + 1]}"; } >"$package/interface-guide.md"
    got=$(check)
    if [[ $got != *"${faults[i + 2]}"* ]]; then
        echo "FAILED: ${faults[i]}: the check said: $got"
        failed=1
    else
        echo "refused, as it should be: ${faults[i]}"
    fi
done
if [ -e "$package/bin/webserver.exe" ]; then
    sed 's/`\.\.\\repo\\`/`..\/repo\/`/g' "$built" >"$package/interface-guide.md"
    got=$(check)
    if [[ $got != *"as Windows writes it"* ]]; then
        echo "FAILED: a Windows package's guide without Windows paths: the check said: $got"
        failed=1
    else
        echo "refused, as it should be: a Windows package's guide without Windows paths"
    fi
fi
exit "$failed"
