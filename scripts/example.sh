#!/usr/bin/env bash
# Builds the release configuration and runs the example program.
#
#   MEZT48_RELEASE_BUILD  build folder (default build/release)
#   MEZT48_JOBS           parallel compile jobs (default: all processors)
#
# Without arguments the example runs the driver in simulation; pass a VISA
# resource name (for example TCPIP::192.168.1.20::5025::SOCKET) to talk to a
# real tester.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: scripts/example.sh [RESOURCE [OPTIONS]]

Builds the release configuration (build/release) and runs the example
program, which initialises the driver, prints the driver's and the
instrument's identity, runs the self test, reads the error queue and
closes the driver.

  scripts/example.sh                                          simulation, no instrument
  scripts/example.sh TCPIP::192.168.1.20::5025::SOCKET         a tester on the LAN
  scripts/example.sh ASRL1::INSTR "QueryInstrStatus=true, Cache=false"
                                                              a tester on a serial port, with options

With a resource and no options the session opens with
"QueryInstrStatus=true": a call the tester refuses fails (message 3)
rather than seem to succeed.

It builds with as many parallel jobs as the machine has processors and
says how many; MEZT48_JOBS=<n> sets another count.

The instrument emulator of the tests stands in for a tester: see the README
and docs/simulation-and-emulator.md.
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/jobs.sh
scripts/deps.sh

build="${MEZT48_RELEASE_BUILD:-build/release}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEZT48_TESTS=OFF
fi
cmake --build "$build" -j "$jobs" --target mezt48_example
exec "$build/examples/mezt48_example" "$@"
