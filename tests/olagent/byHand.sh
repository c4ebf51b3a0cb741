#!/usr/bin/env bash
# The README's by-hand quick start, as it is written there, run twice: every line must be
# done (exit status 0) and the second pass must print what the first printed.
#   tests/olagent/byHand.sh README OLAGENT
# It runs in a folder of its own, where the README's olagent path leads to OLAGENT, with
# XDG_STATE_HOME there too (the user's default guest is never touched); the folder is
# removed afterwards unless a pass failed (or YU_KEEP_TMP is set), and then its path is printed.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: tests/olagent/byHand.sh README OLAGENT" >&2
  exit 2
fi
readme=$1 olagent=$2

# The first sh block after the line that starts "By hand", without its fences.
block=$(awk '/By hand/ { want = 1; next } want && /^```sh$/ { on = 1; next } on && /^```$/ { exit } on' "$readme")
if [ -z "$block" ]; then
  echo "byHand: no sh block after \"By hand\" in $readme" >&2
  exit 1
fi
# The olagent the block names, from its first line's OLAGENT="PATH ...".
named=$(sed -nE '1s/.*OLAGENT="?([^" ]+).*/\1/p' <<<"$block")
case "$named" in
  build/*) ;;
  *) echo "byHand: the block's first line names no olagent below build/: $(head -n 1 <<<"$block")" >&2; exit 1 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/yubyhand.XXXXXX")
mkdir -p "$work/$(dirname "$named")" "$work/state"
ln -s "$(realpath "$olagent")" "$work/$named"

# The block as a script that prints each line's exit status after its output; lines that are
# only a comment are no step.
script=$(awk '{ print } !/^[ \t]*(#|$)/ { printf "echo \"[line %d: exit status $?]\"\n", NR }' <<<"$block")
pass() { (cd "$work" && XDG_STATE_HOME="$work/state" bash -c "$script" 2>&1) || true; }

pass >"$work/pass1"
pass >"$work/pass2"
steps=$(grep -c '^\[line' "$work/pass1" || true)
failed=0
if grep -q '^\[line [0-9]*: exit status [1-9]' "$work/pass1"; then
  echo "byHand: a line of the README's block failed (its output before it):" >&2
  grep -B8 '^\[line [0-9]*: exit status [1-9]' "$work/pass1" >&2 || true
  failed=1
fi
if ! diff -u "$work/pass1" "$work/pass2" >&2; then
  echo "byHand: the second pass printed something else than the first (above: - first, + second)" >&2
  failed=1
fi
if [ "$failed" -ne 0 ] || [ -n "${YU_KEEP_TMP:-}" ]; then
  echo "byHand: kept $work" >&2
else
  rm -rf "$work"
fi
[ "$failed" -eq 0 ] && echo "byHand: the README's by-hand block ran twice with the same outcome ($steps steps)"
exit "$failed"
