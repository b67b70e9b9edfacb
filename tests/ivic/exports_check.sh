#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the dynamic symbols of
# the installed libmezt48.so: exactly the functions that the installed
# mezt48.h declares, and the COM server entry points.
# Usage: exports_check.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/mezt48-exports.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
header="$prefix/include/mezt48.h"
[ -f "$header" ] || { echo "mezt48.h is not installed"; exit 1; }
lib="$(find "$prefix" -name 'libmezt48.so' | head -n1)"
[ -n "$lib" ] || { echo "libmezt48.so is not installed"; exit 1; }

grep -o '^MEZT48_C_API ViStatus mezt48_[A-Za-z0-9_]*' "$header" | awk '{print $3}' | sort -u > "$prefix/declared"
printf '%s\n' DllCanUnloadNow DllGetClassObject DllGetTypeLib DllInstall DllRegisterServer DllUnregisterServer \
  >> "$prefix/declared"
sort -u -o "$prefix/declared" "$prefix/declared"
nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u > "$prefix/exported"

if ! diff -u "$prefix/declared" "$prefix/exported"; then
  echo "libmezt48.so exports differ from mezt48.h and the COM entry points (- declared only, + exported only)"
  exit 1
fi
echo "$(wc -l < "$prefix/exported") symbols, as declared"
