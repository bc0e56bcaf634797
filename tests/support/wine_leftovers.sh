# shellcheck shell=bash
# What a run of the kit or of a suite may leave in this Wine prefix ($WINEPREFIX, or Wine's
# default), for the scripts that check it left nothing. Sourced.

# Whether a test program of this prefix still runs: another checkout's tests, or another
# prefix's, running beside this one, are not ours to count.
wine_test_programs_left() {
  local pid
  for pid in $(pgrep -f "watchdog-test-"); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=${WINEPREFIX:-$HOME/.wine}" && return 0
  done
  return 1
}

# The suites' folders left in the prefix's temporary folders.
wine_temp_leftovers() {
  find "${WINEPREFIX:-$HOME/.wine}/drive_c/users" -maxdepth 5 -name 'watchdog-*test*' 2>/dev/null || true
}

# Whether one still runs after a generous wait: a program ended a moment ago (a job closed, a
# watchdog's last start) takes a while to be gone under Wine. One that outlives it is a leak.
wine_test_programs_stay() {
  local _
  for _ in $(seq 150); do wine_test_programs_left || return 1; sleep 0.2; done
  wine_test_programs_left
}
