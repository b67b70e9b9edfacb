# Sourced by the test scripts: build_clean runs `cmake --build` with its
# arguments, showing the output as it comes, and fails when a compiler or
# the linker printed a warning, naming each one: the trees they build stay
# free of warnings, so that a user's first build is clean. (An incremental
# build looks only at what it compiles again.)
build_clean() {
  local log status=0
  log="$(mktemp)"
  cmake --build "$@" 2>&1 | tee "$log" || status=$?
  if [ "$status" = 0 ] && grep -q "warning:" "$log"; then
    echo "scripts/$(basename "$0"): the build printed warnings; write the code so that it prints none:" >&2
    grep "warning:" "$log" | sort -u >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}
