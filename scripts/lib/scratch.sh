# The scripts' scratch folders, below $TMPDIR (or /tmp): removed at the end, unless the run
# failed or YU_KEEP_TMP is set (to anything but "" or 0); a kept folder is named.

yu_keep_tmp() { [ -n "${YU_KEEP_TMP:-}" ] && [ "$YU_KEEP_TMP" != 0 ]; }

# yu_drop_scratch DIR FAILED [WHAT]: removes DIR unless FAILED (not 0) or YU_KEEP_TMP asks to keep it.
yu_drop_scratch() {
  local dir=$1 failed=$2 what=${3:-its files}
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  if [ "$failed" != 0 ] || yu_keep_tmp; then
    echo "$what: kept in $dir" >&2
    return 0
  fi
  rm -rf "$dir"
}
