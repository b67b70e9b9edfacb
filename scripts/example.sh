#!/usr/bin/env bash
# Builds the release configuration and runs the example program.
# Without arguments the example runs the driver in simulation; pass a VISA
# resource name (for example TCPIP::192.168.1.20::5025::SOCKET) to talk to a
# real tester.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh

build="${MEZT48_RELEASE_BUILD:-build/release}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEZT48_TESTS=OFF
fi
cmake --build "$build" -j "$(nproc)" --target mezt48_example
exec "$build/examples/mezt48_example" "$@"
