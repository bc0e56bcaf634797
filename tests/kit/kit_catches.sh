#!/usr/bin/env bash
# Runs the self-test kit as a user would, with MUTANT as its watchdog.exe: the product with one
# line changed, a fault the kit must report. Passes when the kit ends with 1 and its report
# names a failed case, or, where this Windows cannot show the fault, when a skipped case says
# INSTEAD; the report is printed either way. Nothing the suites started may be left running,
# nor anything in the temporary folder.
# With SELFTEST_DEADLINE_SECONDS set, a suite must have been ended at that deadline.
#   kit_catches.sh LOADER FOLDER MUTANT [INSTEAD]: FOLDER holds the kit's programs as the build
#   made them.
set -euo pipefail
loader=$1 built=$2 mutant=$3 instead=${4:-}
kit=$(mktemp -d)
trap 'rm -rf "$kit"' EXIT
for program in selftest text_test process_test e2e_test test_target; do
  cp "$built/$program.exe" "$kit/"
done
cp "$mutant" "$kit/watchdog.exe"
status=0
# At a terminal, so that the kit can read what its console shows.
bash "$(dirname "$0")/../support/at_a_terminal.sh" "$kit/console" "$loader" "$kit/selftest.exe" || status=$?
tr -d '\r' <"$kit/selftest-report.txt"
last=$(tail -n 1 "$kit/selftest-report.txt" | tr -d '\r')
# Nothing the suites started runs on, nor is left in the temporary folder, even of a suite
# ended early.
# shellcheck source=tests/support/wine_leftovers.sh
source "$(dirname "$0")/../support/wine_leftovers.sh"
if wine_test_programs_stay; then
  echo "LEFT RUNNING: $(pgrep -af "watchdog-test-")"
  exit 1
fi
leftovers=$(wine_temp_leftovers)
if [ -n "$leftovers" ]; then
  echo "LEFT BEHIND: $leftovers"
  exit 1
fi
# With a short deadline, a suite that outlives it is ended with all it started, and named.
if [ -n "${SELFTEST_DEADLINE_SECONDS:-}" ] &&
   ! grep -q "^  note: it had not ended after $SELFTEST_DEADLINE_SECONDS seconds, so it was ended in .*, with every program it had started" \
     "$kit/selftest-report.txt"; then
  echo "NO SUITE ENDED AT ITS DEADLINE OF $SELFTEST_DEADLINE_SECONDS SECONDS"
  exit 1
fi
if [ "$status" -eq 1 ] && [[ $last =~ ^[0-9]+\ passed,\ [1-9][0-9]*\ failed$ ]] &&
   grep -q "^  failed: " "$kit/selftest-report.txt"; then
  echo "caught: $last"
elif [ -n "$instead" ] && grep -q "^  skipped: .*$instead" "$kit/selftest-report.txt"; then
  echo "reported as not to be told here: $(grep "^  skipped: .*$instead" "$kit/selftest-report.txt")"
else
  echo "NOT CAUGHT: status $status, $last"
  exit 1
fi
