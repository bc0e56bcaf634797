#!/usr/bin/env bash
# Runs the benchmark and fails unless its table is complete and sane: every measure present,
# with a number for the watchdog and, where there is one, a positive reference.
# Usage: check_table.sh BENCH [ARGUMENTS...]
set -u
table=$("$@") || { echo "the benchmark failed"; exit 1; }
echo "$table"
failures=0
for measure in 'Relaunch latency, median, ordinary load' 'Relaunch latency, 90th percentile, ordinary load' \
               'Lookup, ordinary load' 'CPU time while waiting' \
               'Context switches while waiting' 'Resident set (VmHWM) while waiting' \
               'Back-to-back relaunches per second' 'Relaunch latency, median, +' 'Lookup, +'; do
  row=$(grep -F "| $measure" <<<"$table" | head -n 1)
  if ! awk -F'|' '{ ok = $3 ~ /^ *[0-9]+(\.[0-9]+)?( [a-zA-Z\/]+)? *$/
                    if ($4 !~ /^ *$/) ok = ok && $4 ~ /^ *[0-9]*\.?[0-9]*[1-9][0-9]*\.?[0-9]*( [a-zA-Z\/]+)? *$/
                    exit !ok }' <<<"${row:-|}"; then
    echo "no sane row for: $measure"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
