# Sourced by the build scripts: the number of parallel compile jobs (and
# tests, fuzz targets) into $jobs, MEZT48_JOBS where it is set, else as many
# as the machine has processors; says which on standard error. A count that
# is no whole number from 1 up is refused before anything is built.
jobs="${MEZT48_JOBS:-$(nproc)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "scripts/$(basename "$0"): MEZT48_JOBS='$MEZT48_JOBS': not a number of parallel jobs (a whole number from 1 up)" >&2
  exit 2
fi
if [ -n "${MEZT48_JOBS:-}" ]; then
  echo "scripts/$(basename "$0"): $jobs parallel jobs (MEZT48_JOBS)" >&2
else
  echo "scripts/$(basename "$0"): $jobs parallel jobs, one per processor (MEZT48_JOBS=<n> sets another count)" >&2
fi
