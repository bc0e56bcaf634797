#!/usr/bin/env bash
# Checks a built watchdog.exe: its machine, a console subsystem, only Windows' own DLLs, the
# calls it must import, and no tool-help operation in its imports (it binds those by name).
# Usage: check_executable.sh EXE MACHINE OBJDUMP, MACHINE being i386 or x86-64.
set -u
exe=$1 machine=$2 objdump=$3
failures=0
fail() { echo "$exe: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$exe") || { echo "$exe: not readable"; exit 1; }
grep -q "file format pei-$machine\$" <<<"$headers" || fail "machine is not $machine"
grep -Eq '^Subsystem[[:space:]]+0+3[[:space:]]' <<<"$headers" || fail "subsystem is not console"

# The import table: "DLL Name: X" lines, then one "hint name" line per imported call.
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
imports=$(awk '/DLL Name:/ {inside = 1; next} inside && NF == 0 {inside = 0}
               inside && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print $3}' <<<"$headers")
for dll in $dlls; do
  case $dll in kernel32.dll | user32.dll | msvcrt.dll) ;; *) fail "imports $dll, not one of Windows' own" ;; esac
done
for call in CreateToolhelp32Snapshot Process32First Process32Next; do
  grep -qx "$call" <<<"$imports" && fail "imports $call, which must be bound by name"
done
for call in CreateProcessA OpenProcess WaitForSingleObject GetCommandLineA CharNextA; do
  grep -qx "$call" <<<"$imports" || fail "does not import $call"
done
[ "$failures" -eq 0 ] && echo "$exe: $machine console program, imports $(tr '\n' ' ' <<<"$dlls")"
exit $((failures > 0))
