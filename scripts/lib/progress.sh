# Nothing a script runs stays silent for long (sourced by scripts/dev and .ci/run).
#
#   yu_watch NAME CMD...
#     runs CMD with its standard error joined to its output, passes each line through and,
#     after YU_HEARTBEAT seconds (default 14, less inside another watch) without one, prints
#     "still running: NAME, n s" (n: how long NAME has run);
#     answers CMD's exit status. With YU_SILENCE_FILE set, the longest gap between two lines
#     of the step (heartbeats counted, and without them) is added to that file as
#     "MICROSECONDS_SEEN MICROSECONDS_OWN NAME".

# The reader of yu_watch: lines through, a heartbeat where none came. Times are bash's clock
# in microseconds.
yu_pass_lines() {
  local name=$1 every=$2 start=$SECONDS line rc
  local last=${EPOCHREALTIME/[.,]/} own seen=0 ownGap=0 now
  own=$last
  while true; do
    rc=0
    IFS= read -r -t "$every" line || rc=$?
    now=${EPOCHREALTIME/[.,]/}
    [ $((now - last)) -gt "$seen" ] && seen=$((now - last))
    last=$now
    if [ "$rc" -eq 0 ]; then
      printf '%s\n' "$line"
      [ $((now - own)) -gt "$ownGap" ] && ownGap=$((now - own))
      own=$now
      continue
    fi
    # A line cut by the wait is printed as far as it came.
    [ -n "$line" ] && printf '%s\n' "$line"
    [ "$rc" -le 128 ] && break
    echo "still running: $name, $((SECONDS - start)) s"
  done
  [ $((now - own)) -gt "$ownGap" ] && ownGap=$((now - own))
  if [ -n "${YU_SILENCE_FILE:-}" ]; then echo "$seen $ownGap $name" >>"$YU_SILENCE_FILE"; fi
  return 0
}

# A watch inside another (scripts/dev's ctest inside .ci/run's step) waits 2 s less for its
# heartbeat, so the inner one, which names the part, speaks first and the outer one stays
# still; progress lines every 10 s never meet a heartbeat.
yu_watch() {
  local -
  set -o pipefail
  local name=$1 depth=${YU_WATCH_DEPTH:-0} every
  shift
  every=$(( ${YU_HEARTBEAT:-14} - 2 * depth ))
  [ "$every" -lt 11 ] && every=11
  if YU_WATCH_DEPTH=$((depth + 1)) "$@" 2>&1 | yu_pass_lines "$name" "$every"; then return 0; else return $?; fi
}
