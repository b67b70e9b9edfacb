#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds clients against the
# installed files only: a C++ and a C99 client with pkg-config, and a C++
# client with find_package(mezt48) and the compiler's default standard, and
# a C++17 client of the C++ headers, which stops at one error naming C++20.
# (The code blocks of the README and docs/ run against an installation in
# tests/readme/readme_blocks.sh.)
# Usage: install_check.sh BUILD_DIR CXX CC "EXTRA_FLAGS"
# EXTRA_FLAGS are the sanitizer flags of the build, which a client of
# sanitizer-built libraries must use too.
set -euo pipefail
build="$1"
cxx="$2"
cc="$3"
flags="$4"
here="$(cd "$(dirname "$0")" && pwd)"

prefix="$(mktemp -d "${TMPDIR:-/tmp}/mezt48-install.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null

for f in include/mezt48/platform/oleauto.h include/mezt48/platform/types.h; do
  [ -f "$prefix/usr/$f" ] || { echo "missing $f"; exit 1; }
done
pc="$(find "$prefix/usr" -name mezt48.pc -path '*/pkgconfig/*' | head -n1)"
[ -n "$pc" ] || { echo "missing mezt48.pc"; exit 1; }
libdir="$(dirname "$(dirname "$pc")")"
for lib in libmezt48.so libmezt48_oleaut.so; do
  [ -e "$libdir/$lib" ] || { echo "missing $lib in $libdir"; exit 1; }
done
[ -f "$libdir/cmake/mezt48/mezt48Config.cmake" ] || { echo "missing the CMake package"; exit 1; }

echo "== pkg-config client"
export PKG_CONFIG_PATH="$(dirname "$pc")"
# shellcheck disable=SC2086,SC2046
"$cxx" -std=c++20 -Wall -Wextra $flags "$here/consumer/consumer.cpp" -o "$prefix/pc_consumer" \
  $(pkg-config --cflags --libs mezt48)
"$prefix/pc_consumer"

echo "== pkg-config C99 client with the enumerations"
# shellcheck disable=SC2086,SC2046
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror $flags "$here/consumer/c_consumer.c" -o "$prefix/c_consumer" \
  $(pkg-config --cflags --libs mezt48)
"$prefix/c_consumer"

echo "== a C++17 client of the C++ headers stops at once, with one error that names the standard"
for header in MelcaroZt48.h mezt48/platform/com.h; do
  # shellcheck disable=SC2046
  if out="$(printf '#include "%s"\nint main() {}\n' "$header" |
    "$cxx" -std=c++17 -x c++ -fsyntax-only $(pkg-config --cflags mezt48) - 2>&1)"; then
    echo "$header compiled under C++17"
    exit 1
  fi
  if [ "$(grep -c 'error:' <<<"$out")" != 1 ] || ! grep -q 'need C++20 or later' <<<"$out"; then
    echo "$header under C++17 did not stop with one error that names C++20:"
    echo "$out"
    exit 1
  fi
done

echo "== find_package client"
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$here/consumer" -B "$prefix/cmake_consumer" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix/usr" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$prefix/cmake_consumer" >/dev/null
"$prefix/cmake_consumer/consumer"
