# shellcheck shell=bash
# shellcheck disable=SC2016  # what recipe_await eval and a typed line are given in single quotes is expanded there
# shellcheck disable=SC2015  # in "a && b || recipe_fail", recipe_fail runs where either failed, as meant
# The pages' recipes, run as a reader runs them: each code block of class "recipe" in the
# manual page's sources and the Windows page, taken by its id, with only the program's path put
# in, each command line typed in turn into one shell, as a reader types them. A recipe renamed,
# removed or changed so that it no longer works fails its test. Sourced by the container test
# (recipes_in_a_container), the systemd test (recipes_under_systemd) and the release test's Wine
# part (recipes_under_wine).
#   RECIPE_TARGET: the tests' program, which logs each start to "<its path>.log".

recipe_pages=(release/procwatchdog.1.md docs/containers.md docs/windows.md)
recipe_program=/opt/app/bin/server # the program's path the Linux recipes give
recipe_failures=0
recipe_fail() {
  echo "FAIL: recipe $*"
  recipe_failures=$((recipe_failures + 1))
}

# recipe ID: the text of the recipe of that id, from whichever page holds it; fails if none does.
recipe() {
  local page text
  for page in "${recipe_pages[@]}"; do
    text=$(pandoc --from markdown-smart --to json "$page" | python3 -c '
import json, sys
def blocks(node):
    if isinstance(node, dict):
        if node.get("t") == "CodeBlock":
            (ident, classes, _), text = node["c"]
            if "recipe" in classes and ident == sys.argv[1]:
                print(text)
        for value in node.values(): blocks(value)
    elif isinstance(node, list):
        for value in node: blocks(value)
blocks(json.load(sys.stdin))' "$1")
    [ -n "$text" ] && { printf '%s\n' "$text"; return 0; }
  done
  echo "no recipe $1 in ${recipe_pages[*]}" >&2
  return 1
}

# One shell for a series of recipes, as a reader has one open: recipe_shell COMMAND... starts it;
# typed LINE types one command line into it, sets $typed to what it printed and returns its
# status.
recipe_shell() {
  coproc RECIPE_SHELL { "$@" 2>&1; }
}
typed() {
  local line status=""
  typed=""
  printf '%s\necho "__typed $?"\n' "$1" >&"${RECIPE_SHELL[1]}"
  while IFS= read -r -t 60 line <&"${RECIPE_SHELL[0]}"; do
    [[ $line =~ ^__typed\ ([0-9]+)$ ]] && { status=${BASH_REMATCH[1]}; break; }
    typed+="$line"$'\n'
  done
  [ -n "$status" ] || { echo "the shell gave no answer to: $1"; return 1; }
  return "$status"
}
recipe_await() {
  local _
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}

# recipes_under_systemd NAME: the manual page's recipes in a container booted with systemd, the
# package installed: running it, finding both ids and stopping it, a command line as one
# argument, the service, its drop-ins, and what a wrong path shows.
recipes_under_systemd() {
  local name=$1 pid before unit
  recipe_inside() { podman exec "$name" "$@"; }
  recipe_log() { recipe_inside cat "$recipe_program.log" 2>/dev/null; }
  recipe_starts() { recipe_log | wc -l; }
  recipe_newest() { recipe_log | tail -n 1 | cut -f1; }
  recipe_runs() { recipe_inside sh -c 'for p in /proc/[0-9]*; do [ "$(readlink $p/exe)" = "$1" ] && echo ${p#/proc/}; done; true' sh "$1"; }
  recipe_state() { recipe_inside systemctl show -P ActiveState "$unit"; }
  recipe_inside mkdir -p "$(dirname "$recipe_program")"
  podman cp "$RECIPE_TARGET" "$name:$recipe_program"
  recipe_inside chmod 0777 "$(dirname "$recipe_program")"
  recipe_shell podman exec -i "$name" bash

  # In the background: $!, pidof and pgrep -P give the watchdog's id and the program's.
  typed "$(recipe background | sed -n 1p)" && typed "$(recipe background | sed -n 2p)" ||
    recipe_fail "background: the watchdog did not start: $typed"
  recipe_await eval '[ "$(recipe_starts)" -ge 1 ]' || recipe_fail "background: the program never started"
  pid=$(recipe_newest)
  typed "$(recipe background | sed -n 3p)" && [ "$typed" = "$pid"$'\n' ] ||
    recipe_fail "background: pidof gave '$typed', not the program's $pid"
  typed "$(recipe background | sed -n 4p)" && [ "$typed" = "$pid"$'\n' ] ||
    recipe_fail "background: pgrep -P gave '$typed', not the program's $pid"
  [ "$(recipe background | wc -l)" = 4 ] || recipe_fail "background: has lines this test does not type"
  # Stopped: the watchdog first, which ends alone, then the program; nothing starts again.
  typed "$(recipe stop | sed -n 1p)" || recipe_fail "stop: the watchdog's kill failed: $typed"
  recipe_await eval '[ -z "$(recipe_runs /usr/bin/procwatchdog)" ]' && [ -n "$(recipe_runs "$recipe_program")" ] ||
    recipe_fail "stop: the watchdog did not end alone"
  typed "$(recipe stop | sed -n 2p)" || recipe_fail "stop: the program's kill failed: $typed"
  recipe_await eval '[ -z "$(recipe_runs "$recipe_program")" ]' || recipe_fail "stop: the program runs on"
  [ "$(recipe stop | wc -l)" = 2 ] || recipe_fail "stop: has lines this test does not type"

  # A command line as one argument: the program gets its arguments.
  recipe_inside timeout 3 bash -c "$(recipe arguments)" || true
  recipe_log | tail -n 1 | grep -q $'\t--port\t8080$' || recipe_fail "arguments: the program got '$(recipe_log | tail -n 1)'"
  for pid in $(recipe_runs "$recipe_program"); do recipe_inside kill "$pid"; done

  # The service: enabled, seen in status and the journal, stopped.
  [ "$(recipe service | wc -l)" = 5 ] || recipe_fail "service: has lines this test does not type"
  typed "$(recipe service | sed -n 1p)" && typed "$(recipe service | sed -n 2p)" ||
    recipe_fail "service: not enabled: $typed"
  unit=procwatchdog@$(recipe_inside systemd-escape --path "$recipe_program").service
  recipe_await eval '[ "$(recipe_state)" = active ]' || recipe_fail "service: never active"
  typed "$(recipe service | sed -n 3p)" && grep -q 'active (running)' <<<"$typed" ||
    recipe_fail "service: status says '$typed'"
  typed "$(recipe service | sed -n 4p)" && grep -q "Keep $recipe_program running" <<<"$typed" ||
    recipe_fail "service: the journal says '$typed'"
  typed "$(recipe service | sed -n 5p)" || recipe_fail "service: the stop failed: $typed"
  [ "$(recipe_state)" = inactive ] && [ -z "$(recipe_runs "$recipe_program")" ] || recipe_fail "service: the stop left $(recipe_state)"

  # A program that exits 7 on SIGTERM: the stop fails the unit, a kill of the watchdog starts it
  # again; with the drop-in, both are clean stops.
  recipe_inside touch "$recipe_program.signals"
  typed 'systemctl start $unit'
  typed 'systemctl stop $unit'
  [ "$(recipe_state)" = failed ] || recipe_fail "success-status: without the drop-in, a stop left $(recipe_state), not failed"
  typed 'systemctl reset-failed $unit; systemctl start $unit'
  typed 'kill $(systemctl show -P MainPID $unit)'
  recipe_await eval '[ "$(recipe_inside systemctl show -P NRestarts "$unit")" = 1 ] && [ "$(recipe_state)" = active ]' ||
    recipe_fail "success-status: without the drop-in, a kill was not started again"
  recipe_drop_in success-status
  typed 'systemctl restart $unit'
  typed 'kill $(systemctl show -P MainPID $unit)'
  recipe_await eval '[ "$(recipe_state)" = inactive ]' || recipe_fail "success-status: with the drop-in, a kill left $(recipe_state)"
  typed 'systemctl start $unit'
  typed 'systemctl stop $unit'
  [ "$(recipe_state)" = inactive ] || recipe_fail "success-status: with the drop-in, a stop left $(recipe_state)"
  recipe_inside rm -f "$recipe_program.signals" "/etc/systemd/system/$unit.d/override.conf"

  # Another user, and arguments for the program.
  recipe_inside useradd --system app 2>/dev/null || true
  recipe_inside chmod 0666 "$recipe_program.log" # the tests' program logs there as its new user too
  before=$(recipe_starts)
  recipe_drop_in other-user
  typed 'systemctl start $unit'
  # Its new start, by the id it logged: a container's root may not read another user's exe.
  recipe_await eval "[ \"\$(recipe_starts)\" -gt $before ]" || recipe_fail "other-user: the program never ran"
  pid=$(recipe_newest)
  [ "$(recipe_inside stat -c %U "/proc/$pid")" = app ] && recipe_log | tail -n 1 | grep -q $'\t--port\t8080$' ||
    recipe_fail "other-user: the program runs as $(recipe_inside stat -c %U "/proc/$pid"), with '$(recipe_log | tail -n 1)'"
  typed 'systemctl stop $unit'
  recipe_inside rm -f "/etc/systemd/system/$unit.d/override.conf"
  typed 'systemctl daemon-reload'

  # A path that starts nothing: activating, the journal's two lines, started again. The start's
  # time-out is shortened here from the unit's 30 s.
  unit=procwatchdog@$(recipe_inside systemd-escape --path /opt/app/bin/missing).service
  recipe_inside mkdir -p "/run/systemd/system/$unit.d"
  recipe_inside sh -c "printf '[Service]\nTimeoutStartSec=2\n' >/run/systemd/system/$unit.d/short.conf"
  recipe_inside systemctl daemon-reload
  recipe_inside systemctl start --no-block "$unit"
  sleep 1
  [ "$(recipe_state)" = activating ] || recipe_fail "wrong path: $(recipe_state), not activating"
  recipe_await eval '[ "$(recipe_inside systemctl show -P NRestarts "$unit")" -ge 1 ]' || recipe_fail "wrong path: never started again"
  recipe_inside journalctl -u "$unit" | grep -q 'start operation timed out' &&
    recipe_inside journalctl -u "$unit" | grep -q "Failed with result 'timeout'" ||
    recipe_fail "wrong path: the journal says $(recipe_inside journalctl -u "$unit" | tail -n 5)"
  recipe_inside systemctl stop "$unit"
  eval "exec ${RECIPE_SHELL[1]}>&-"
  [ "$recipe_failures" -eq 0 ]
}
# recipe_drop_in ID: the recipe written as systemctl edit writes it, for $unit; the unit restarted.
recipe_drop_in() {
  recipe_inside mkdir -p "/etc/systemd/system/$unit.d"
  recipe "$1" | podman exec -i "$name" sh -c "cat >/etc/systemd/system/$unit.d/override.conf"
  typed 'systemctl daemon-reload'
}

# recipes_in_a_container WATCHDOG: the container recipes on this machine's podman, their
# Containerfile lines after those of the reader's own image: one that holds the program, at the
# pages' path, and the libraries it needs, nothing else. WATCHDOG is the static program the
# package ships. The reader's names (the image and container "app") become the test's own, and
# podman runs with this machine's runtime and limits, set in its configuration.
recipes_in_a_container() {
  local watchdog context name lines library base
  context=$(mktemp -d)
  name=procwatchdog-recipe-$$
  base=localhost/$name-base:1
  mkdir -p "$context/given" "$context/root$(dirname "$recipe_program")"
  watchdog=$context/given/procwatchdog-static # where the recipe's cp takes it from, by its name
  cp "$1" "$watchdog"
  cp "$RECIPE_TARGET" "$context/root$recipe_program"
  : >"$context/root$recipe_program.signals" # the program then ends with status 7 on SIGTERM
  for library in $(ldd "$RECIPE_TARGET" 2>/dev/null | awk '$2 == "=>" { print $3 } $1 ~ /^\/.*[^:]$/ { print $1 }' | sort -u); do
    mkdir -p "$context/root$(dirname "$library")"
    cp -L "$library" "$context/root$library"
  done
  tar -C "$context/root" -cf - . | podman import -q - "$base" >/dev/null
  { echo "FROM $base"; recipe containerfile; } >"$context/Containerfile"
  printf '[containers]\ndefault_ulimits = ["nofile=1024:1024", "nproc=4096:4096"]\n[engine]\nruntime = "runc"\n' \
    >"$context/containers.conf"
  lines=$(recipe container | sed -E ":again; s/ app( |$)/ $name\1/; t again; s| /usr/bin/procwatchdog-static | $watchdog |")
  [ "$(wc -l <<<"$lines")" = 6 ] || recipe_fail "container: has lines this test does not type"
  recipe_shell bash
  typed "cd '$context' && export CONTAINERS_CONF='$context/containers.conf'"
  typed "$(sed -n 1p <<<"$lines")" && typed "$(sed -n 2p <<<"$lines")" || recipe_fail "container: no image: $typed"
  typed "$(sed -n 3p <<<"$lines")" || recipe_fail "container: not run: $typed"
  recipe_await eval '[ "$(podman top "$name" pid 2>/dev/null | wc -l)" -ge 3 ]' || recipe_fail "container: the program never ran"
  typed "$(sed -n 4p <<<"$lines")" &&
    awk '$1 == 1 && $2 == 0 && $3 == "/procwatchdog" { w = 1 } $2 == 1 && $3 == "'"$recipe_program"'" { p = 1 }
         END { exit !(w && p) }' <<<"$typed" || recipe_fail "container: podman top shows '$typed'"
  typed "$(sed -n 5p <<<"$lines")" || recipe_fail "container: the stop failed: $typed"
  typed "$(sed -n 6p <<<"$lines")" && [ "$typed" = $'7\n' ] || recipe_fail "container: ended with '$typed', not the program's 7"
  eval "exec ${RECIPE_SHELL[1]}>&-"
  podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
  podman rmi -f "localhost/$name" "$base" >/dev/null 2>&1 || true
  rm -rf "$context"
  [ "$recipe_failures" -eq 0 ]
}

# recipes_under_wine LOADER WATCHDOG TARGET: the Windows page's recipes that Wine runs, each
# typed into cmd (a batch file of its lines), in a Wine prefix of their own where the watchdog
# and the program are at the page's paths: the Run key, run as a logon runs it (Wine's boot
# runs the Run keys); the processes' list; the stop.
recipes_under_wine() {
  local loader=$1 watchdog=$2 target=$3 prefix listed booted
  prefix=$(mktemp -d)
  recipe_wine_in() { WINEPREFIX=$prefix WINEDEBUG=-all setarch -R "$loader" "$@"; }
  recipe_as_cmd() {  # recipe_as_cmd ID: the recipe typed into cmd; its output, as text, in $typed
    { printf '@echo off\r\n'; recipe "$1" | sed 's/$/\r/'; } >"$prefix/drive_c/recipe.cmd"
    typed=$(recipe_wine_in cmd /c 'C:\recipe.cmd' 2>&1 | tr -d '\0\r')
  }
  # The rows of the processes' list named watchdog.exe or app.exe: NAME PARENT ID, by the
  # header's columns, whatever their order.
  recipe_rows() {
    python3 -c '
import sys
lines = [line for line in sys.stdin.buffer.read().decode("latin-1").lstrip("\xff\xfe").splitlines() if line.strip()]
header = next(line for line in lines if "ProcessID" in line or "ProcessId" in line)
names = header.split()
starts = [header.index(name) for name in names]
for line in lines[lines.index(header) + 1:]:
    cells = {name.lower(): line[start:(starts[i + 1] if i + 1 < len(starts) else None)].strip()
             for i, (name, start) in enumerate(zip(names, starts))}
    if cells.get("name") in ("watchdog.exe", "app.exe"):
        print(cells["name"], cells.get("parentprocessid", "-"), cells.get("processid", "-"))'
  }
  recipe_wine_in wineboot -i >/dev/null 2>&1 || recipe_fail "windows: the prefix did not boot"
  mkdir -p "$prefix/drive_c/Program Files/Watchdog" "$prefix/drive_c/Program Files/App"
  cp "$watchdog" "$prefix/drive_c/Program Files/Watchdog/watchdog.exe"
  cp "$target" "$prefix/drive_c/Program Files/App/app.exe"
  local log="$prefix/drive_c/Program Files/App/app.exe.log"

  recipe_as_cmd windows-run-key || recipe_fail "windows-run-key: $typed"
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  recipe_wine_in wineboot >/dev/null 2>&1 &
  booted=$!
  recipe_await test -s "$log" || recipe_fail "windows-run-key: the logon's Run key started nothing"
  cut -f3 "$log" | head -n 1 | grep -qx 'C:\\Program Files\\App' ||
    recipe_fail "windows-run-key: the program started in '$(cut -f3 "$log" | head -n 1)', not its folder"

  recipe_as_cmd windows-processes || recipe_fail "windows-processes: $typed"
  listed=$(recipe_rows <<<"$typed")
  awk '$1 == "watchdog.exe" { w = $3 } $1 == "app.exe" { p = $2 } END { exit !(w != "" && w == p) }' <<<"$listed" ||
    recipe_fail "windows-processes: the program's parent is not the watchdog: '$listed' of '$typed'"

  recipe_as_cmd windows-stop || recipe_fail "windows-stop: $typed"
  sleep 1
  recipe_as_cmd windows-processes
  [ -z "$(recipe_rows <<<"$typed")" ] || recipe_fail "windows-stop: left running: $(recipe_rows <<<"$typed")"
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  wait "$booted" 2>/dev/null || true
  rm -rf "$prefix"
  [ "$recipe_failures" -eq 0 ]
}
