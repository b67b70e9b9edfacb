# Sourced by the scripts that run several programs at once.
#
#   side_by_side JOBS RUN REPORT ITEM...
#
# Runs `RUN ITEM` in the background for each ITEM, at most JOBS at a time,
# then calls `REPORT ITEM STATUS` for each in order (STATUS is the exit
# status of its run). Returns 1 when any run failed.
side_by_side() {
  local jobs="$1" run="$2" report="$3" item failed=0 status
  shift 3
  local -A pids
  for item in "$@"; do
    while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
    "$run" "$item" &
    pids[$item]=$!
  done
  for item in "$@"; do
    status=0
    wait "${pids[$item]}" || status=$?
    "$report" "$item" "$status"
    (( status == 0 )) || failed=1
  done
  return "$failed"
}
