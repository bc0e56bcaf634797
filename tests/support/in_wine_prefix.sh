#!/usr/bin/env bash
# Runs COMMAND in the Wine prefix of the slot ctest gave this test (WINEPREFIX-0, -1, ...,
# booted by the Windows presets' wine_booted fixture), so that suites run side by side never
# share a prefix, its Wine server or its temporary folder. Once it has ended, what it left
# running in that prefix is ended with the prefix's server, and the server is booted again for
# the next test, its services holding none of this test's output. Without a slot (ctest run
# with no resource file), the prefix is WINEPREFIX itself, left as it is. Wine runs with the
# address space not randomised, so that no start fails on a heap placed where Windows' shared
# user data goes (CONTRIBUTING.md, under Wine); should a start still fail to map it, that is
# Wine's fault, not the test's: the test runs once more, saying so.
#   in_wine_prefix.sh COMMAND...
set -uo pipefail
slot=${CTEST_RESOURCE_GROUP_0_WINEPREFIX:-}
if [ -n "$slot" ]; then
  id=${slot#id:}
  export WINEPREFIX=$WINEPREFIX-${id%%,*}
fi
said=$(mktemp)
trap 'rm -f "$said"' EXIT
renew_prefix() {
  [ -n "$slot" ] || return 0
  {
    /usr/lib/wine/wineserver -k
    /usr/lib/wine/wineserver -w
    /usr/lib/wine/wineserver -p
    setarch -R /usr/lib/wine/wine64 wineboot -i
  } </dev/null >/dev/null 2>&1
}
# Its output passes through as it comes, and is kept to be read once it has ended.
attempt() {
  local status=0
  : >"$said"
  setarch -R "$@" > >(tee -a "$said") 2> >(tee -a "$said" >&2) || status=$?
  renew_prefix
  wait
  return "$status"
}
attempt "$@"
status=$?
if [ "$status" -ne 0 ] && grep -q "failed to map the shared user data" "$said"; then
  echo "in_wine_prefix: a start failed to map Windows' shared user data (error 1359), Wine's fault: running it once more" >&2
  attempt "$@"
  status=$?
fi
exit "$status"
