#!/usr/bin/env bash
# Runs the benchmark and fails unless its table is complete and sane: every measure present,
# with a number for the watchdog and, where there is one, a positive reference.
# Usage: check_table.sh BENCH [ARGUMENTS...]
set -u
table=$("$@") || { echo "the benchmark failed"; exit 1; }
echo "$table"
failures=0
for measure in 'Ordinary load: relaunch latency, median (' 'Ordinary load: relaunch latency, 90th percentile' \
               'Ordinary load: relaunch latency, median, beside the floor' 'Ordinary load: lookup (' \
               'Ordinary load: lookup per listed process' 'CPU time while waiting' \
               'Context switches while waiting' 'Resident set (VmHWM) while waiting' \
               'Ordinary load: back-to-back relaunches per second' \
               'Ordinary load: back-to-back relaunches per second, beside the floor' \
               'idle processes: relaunch latency, median (' 'idle processes: lookup ('; do
  row=$(grep -F "$measure" <<<"$table" | head -n 1)
  if ! awk -F'|' '{ ok = $3 ~ /^ *[0-9]+(\.[0-9]+)?( [a-zA-Z\/]+)? *$/
                    if ($4 !~ /^ *$/) ok = ok && $4 ~ /^ *[0-9]*\.?[0-9]*[1-9][0-9]*\.?[0-9]*( [a-zA-Z\/]+)? *$/
                    exit !ok }' <<<"${row:-|}"; then
    echo "no sane row for: $measure"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
