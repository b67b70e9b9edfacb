#!/usr/bin/env bash
# The check of docs/reference catches what it is for, on a copy of the
# pages: a page that says other than the rows, a page missing and a page
# that no row makes any more each fail it, naming the page and the build
# target that writes the pages again; that target's program then writes
# the copy back to what the rows give (dropping the page no row makes).
# Usage: check_catches.sh MAKE_REFERENCE PAGES_DIR
set -euo pipefail
tool="$1"
pages="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/mezt48-reference.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$pages"/*.md "$work"/
tree=/some/build/tree

# Fails the check of the copy, whose output must hold each text given.
expect_failure() {
  local out
  if out="$("$tool" --check "$work" "$tree" 2>&1)"; then
    echo "the check passed $1"
    exit 1
  fi
  shift
  for text in "$@" "cmake --build $tree --target mezt48_reference"; do
    grep -qF -- "$text" <<< "$out" || { echo "the check's output lacks '$text':"; echo "$out"; exit 1; }
  done
}

"$tool" --check "$work" "$tree"

# A command header that the rows do not give.
sed -i '0,/`VOLT`/s//`VOLTS`/' "$work/source.md"
expect_failure "with a header changed" "$work/source.md:" "differs from what the rows give" '`VOLTS`'
rm "$work/functions.md"
expect_failure "with a page missing" "$work/functions.md: missing"
echo "# An old page" > "$work/old.md"
expect_failure "with a page no row makes" "$work/old.md: no row makes this page any more"

"$tool" --write "$work"
"$tool" --check "$work" "$tree"
[ ! -e "$work/old.md" ] || { echo "--write kept old.md"; exit 1; }
echo "the check catches a changed, a missing and an old page"
