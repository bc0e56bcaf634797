#!/usr/bin/env bash
# Checks a built watchdog.exe: its machine, a console subsystem, no newer Windows asked for
# than FLOOR, only calls from the list IMPORTS (all there on that Windows), the calls it must
# import, no tool-help operation imported (it binds those by name), and its version resource
# and manifest.
# Usage: check_executable.sh EXE MACHINE FLOOR IMPORTS OBJDUMP OBJCOPY [kit], MACHINE being i386
# or x86-64 and FLOOR a version such as 5.1. With "kit", EXE is a program of the self-test kit:
# only its machine, subsystem, versions, imports and manifest are checked.
set -u
exe=$1 machine=$2 floor=$3 allowed=$4 objdump=$5 objcopy=$6 program=${7:-watchdog}
failures=0
fail() { echo "$exe: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$exe") || { echo "$exe: not readable"; exit 1; }
grep -q "file format pei-$machine\$" <<<"$headers" || fail "machine is not $machine"
grep -Eq '^Subsystem[[:space:]]+0+3[[:space:]]' <<<"$headers" || fail "subsystem is not console"

# Versions as major * 1000 + minor, so that 5.1 < 5.2 < 6.0.
field() { awk -v name="$1" '$1 == name {print $2}' <<<"$headers"; }
floor_value=$(( ${floor%.*} * 1000 + ${floor#*.} ))
for kind in OSystem Subsystem; do
  version=$(( $(field "Major${kind}Version") * 1000 + $(field "Minor${kind}Version") ))
  [ "$version" -le "$floor_value" ] ||
    fail "asks for $kind version $(field "Major${kind}Version").$(field "Minor${kind}Version"), newer than $floor"
done

# The import table: "DLL Name: X" lines, then one "hint name" line per imported call.
imports=$(awk '/DLL Name:/ {dll = tolower($3); next} NF == 0 {dll = ""}
               dll && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll, $3}' <<<"$headers")
while read -r dll call; do
  grep -qxF "$dll $call" "$allowed" || fail "imports $dll $call, which is not on the list"
done <<<"$imports"
# Resources: a manifest (type 24) that asks to run as the user, as every program here has.
grep -Eq "^[0-9a-f]+   Entry: ID: 0x000018," <<<"$headers" || fail "has no manifest resource"
resources=$(mktemp)
trap 'rm -f "$resources"' EXIT
"$objcopy" -O binary --only-section=.rsrc "$exe" "$resources" 2>/dev/null
text=$(tr -d '\000' <"$resources")
for said in 'level="asInvoker"' 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'; do
  grep -qF "$said" <<<"$text" || fail "its manifest does not say $said"
done
if [ "$program" = kit ]; then
  [ "$failures" -eq 0 ] && echo "$exe: $machine console program for Windows $floor and later, imports only listed calls"
  exit $((failures > 0))
fi
for call in CreateToolhelp32Snapshot Process32First Process32Next; do
  grep -q " $call\$" <<<"$imports" && fail "imports $call, which must be bound by name"
done
for call in CreateProcessA OpenProcess WaitForSingleObject GetCommandLineA CharNextA SetErrorMode GetSystemMetrics; do
  grep -q " $call\$" <<<"$imports" || fail "does not import $call"
done

# The product's version resource (type 16), with what it must say.
grep -Eq "^[0-9a-f]+   Entry: ID: 0x000010," <<<"$headers" || fail "has no resource of type 0x000010"
for said in 'ProductName' 'Watchdog' 'FileDescription'; do
  grep -qF "$said" <<<"$text" || fail "its resources do not say $said"
done

[ "$failures" -eq 0 ] && echo "$exe: $machine console program for Windows $floor and later, imports only listed calls"
exit $((failures > 0))
