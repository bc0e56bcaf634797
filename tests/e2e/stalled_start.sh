#!/usr/bin/env bash
# A case blocked past its deadline by a start stalled on purpose (its process half made, the
# call never back, as one held inside Wine's start under qemu): the suite must name the case
# and the step, end with a failure, and leave no process of the case running. A real hang
# leaves the case's folder, with its logs, for whoever reads the report; this one removes it.
#   stalled_start.sh PROGRAM SUITE...: PROGRAM, the file name whose start stalls; SUITE, the
#   command that runs the end-to-end suite (a loader first under Wine).
set -uo pipefail
program=$1
shift
case=Watchdog.RunningCopyIsAdoptedAndRelaunchedOnlyAfterItEnds
out=$(CASE_DEADLINE_SECONDS=20 TEST_STALL_START=$program "$@" --gtest_filter=$case 2>&1 | tr -d '\r')
status=${PIPESTATUS[0]}
echo "$out"
fail() {
  echo "FAILED: $1"
  exit 1
}
[ "$status" -ne 0 ] || fail "the suite ended with 0"
line=$(grep -F "[ STALLED  ] $case blocked past its deadline of 20 s, in step: starting " <<<"$out" | grep -F "$program") ||
  fail "no line names the case and the start it was in"
scratch=$(grep -o 'watchdog-test-[0-9]*' <<<"$line" | head -n 1)
[ -n "$scratch" ] || fail "the step names no folder of the case"
for _ in $(seq 50); do pgrep -f "$scratch" >/dev/null || break; sleep 0.2; done
if pgrep -af "$scratch"; then
  pkill -9 -f "$scratch"
  fail "the processes above were left running"
fi
if [ -n "${WINEPREFIX:-}" ]; then
  rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/"$scratch"
else
  rm -rf "${TMPDIR:-/tmp}/$scratch"
fi
echo "named, ended, nothing left running"
