# shellcheck shell=bash
# What a run of the kit or of a suite may leave in this Wine prefix ($WINEPREFIX, or Wine's
# default), for the scripts that check it left nothing. Sourced.

# Whether a test program of this prefix still runs: another checkout's tests, or another
# prefix's, running beside this one, are not ours to count.
wine_test_programs_left() {
  local pid
  for pid in $(pgrep -f "watchdog-test-"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=${WINEPREFIX:-$HOME/.wine}" && return 0
  done
  return 1
}

# The suites' folders left in the prefix's temporary folders.
wine_temp_leftovers() {
  find "${WINEPREFIX:-$HOME/.wine}/drive_c/users" -maxdepth 5 -name 'watchdog-*test*' 2>/dev/null || true
}
