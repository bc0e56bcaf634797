#!/usr/bin/env bash
# Runs COMMAND in the Wine prefix of the slot ctest gave this test (WINEPREFIX-0, -1, ...,
# booted by start_wine), so that suites run side by side never share a prefix, its Wine
# server or its temporary folder. Once it has ended, what it left running in that prefix is
# ended with the prefix's server, and the server is booted again for the next test, its
# services holding none of this test's output. Without a slot (ctest run with no resource
# file), the prefix is WINEPREFIX itself, left as it is. Wine runs with the address space
# not randomised, so that no start fails on a heap placed where Windows' shared user data goes
# (CONTRIBUTING.md, under Wine).
#   in_wine_prefix.sh COMMAND...
set -uo pipefail
slot=${CTEST_RESOURCE_GROUP_0_WINEPREFIX:-}
[ -n "$slot" ] || exec setarch -R "$@"
id=${slot#id:}
export WINEPREFIX=$WINEPREFIX-${id%%,*}
status=0
setarch -R "$@" || status=$?
{
  /usr/lib/wine/wineserver -k
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  setarch -R /usr/lib/wine/wine64 wineboot -i
} </dev/null >/dev/null 2>&1
exit "$status"
