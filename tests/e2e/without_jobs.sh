#!/usr/bin/env bash
# Where Windows gives a case no job of its own (Vista and 7 inside a job), each case still ends
# all it started, its programs' programs too: run end-to-end cases so, then nothing of this
# prefix's may run.
#   without_jobs.sh SUITE...: the command that runs the end-to-end suite (a loader first under Wine).
set -uo pipefail
# shellcheck source=tests/support/wine_leftovers.sh
source "$(dirname "$0")/../support/wine_leftovers.sh"
TEST_WITHOUT_JOBS=1 "$@" --gtest_filter='Watchdog.RunningCopyIsAdoptedAndRelaunchedOnlyAfterItEnds:Watchdog.SeveralCopies*'
status=$?
[ "$status" -eq 0 ] || { echo "FAILED: the cases failed"; exit 1; }
if wine_test_programs_stay; then
  pgrep -af "watchdog-test-"
  pkill -9 -f "watchdog-test-"
  echo "FAILED: the processes above were left running"
  exit 1
fi
echo "every case ended all it started"
