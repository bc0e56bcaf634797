#!/usr/bin/env bash
# Runs the Windows PROGRAM under LOADER at a pseudo-terminal, from cmd.exe, as a user runs it in
# a console window: Wine then gives it a console that can be read back. What it prints goes to
# OUTPUT, or with OUTPUT "-" to ours once it has ended; its exit status is the program's.
#   at_a_terminal.sh OUTPUT LOADER PROGRAM [ARGUMENT...]: PROGRAM a path here, which Wine sees on
#   drive Z:.
set -euo pipefail
output=$1 loader=$2 program=$3
shift 3
[ "$output" = - ] && { printed=$(mktemp); trap 'cat "$printed"; rm -f "$printed"' EXIT; output=$printed; }
windows_path="Z:${program//\//\\}"
SHELL=/bin/bash script -qefc "$(printf '%q ' "$loader" cmd /c "$windows_path" "$@") >$(printf '%q' "$output") 2>&1" \
  /dev/null </dev/null >/dev/null
