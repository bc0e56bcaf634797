#!/usr/bin/env bash
# The documents a release makes from our Markdown pages: each renders with every page and part
# it names, holds no Markdown or placeholder, and reads where it is read (the manual page
# without groff warnings; README.txt in ASCII, which Notepad before Windows 10 reads in the
# ANSI code page). The manual page and README.txt are short (180 and 220 lines, the manual page
# at 80 columns), answer their readers' questions in order, and state each fact once; no command
# a reader copies from them runs into punctuation.
#   tests/system/documents_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for tool in pandoc groff; do
  if ! command -v "$tool" >/dev/null; then
    [ -n "${WATCHDOG_MISSING_MAY_SKIP-}" ] && { echo "SKIPPED: no $tool here"; exit 0; }
    echo "FAIL: no $tool here: scripts/packages.sh's DOCUMENT_PACKAGES install it"
    exit 1
  fi
done
render="$source_dir/release/render"
passes=0 failures=0
check() {  # NAME, then a command that must succeed
  local name=$1
  shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
no_markdown() { ! grep -n 'VERSION\|:::\|\](\|<!--' "$1"; }
at_most_lines() { [ "$(wc -l <"$1")" -le "$2" ] || { echo "$1 has $(wc -l <"$1") lines, more than $2"; false; }; }
# The headings given appear in this order, each on a line of its own.
in_order() {
  local file=$1 heading line last=0
  shift
  for heading; do
    line=$(grep -n -x -F "$heading" "$file" | head -n 1 | cut -d: -f1)
    if [ -z "$line" ] || [ "$line" -le "$last" ]; then
      echo "$file: '$heading' is missing or not after the one before"
      return 1
    fi
    last=$line
  done
}
# The text as one line, blanks squeezed, so that a phrase a line break split is found whole.
flat() { tr '\n' ' ' <"$1" | tr -s ' \t' ' '; }
# Each pattern (an extended regular expression, letter case ignored) occurs exactly once.
each_once() {
  local file=$1 pattern count wrong=0
  shift
  for pattern; do
    count=$(flat "$file" | grep -o -i -E -- "$pattern" | wc -l)
    [ "$count" = 1 ] || { echo "$file states '$pattern' $count times, not once"; wrong=1; }
  done
  [ "$wrong" = 0 ]
}
# No sentence of eight words or more is written twice.
no_sentence_twice() {
  local twice
  twice=$(flat "$1" | sed 's/\([.:;]\) /\1\n/g' | sed 's/^ *//' | awk 'NF >= 8' | sort | uniq -d)
  [ -z "$twice" ] || { echo "$1 says twice:"; echo "$twice"; false; }
}
# No command a reader copies runs into punctuation: plain text keeps no backticks, so a code
# span that names a command and is followed by ".", ",", ";", ":" or ")" hands that on with it.
commands_stand_clear() {
  pandoc --from markdown-smart --to json --lua-filter "$source_dir/release/include.lua" "$1" | python3 -c '
import json, re, sys
command = re.compile(r"^\(?((schtasks|taskkill|tskill|tasklist|reg|wmic|certutil|mkdir|copy|sc|cmd|start)(\s|$)"
                     r"|Get-|Set-|Start-|Stop-|Register-|New-|Unblock-File|Select-Object|Format-)", re.I)
found = []
def walk(node):
    if isinstance(node, list):
        for at, item in enumerate(node):
            if isinstance(item, dict) and item.get("t") == "Code" and command.match(item["c"][1]):
                after = node[at + 1] if at + 1 < len(node) else None
                if after and after.get("t") == "Str" and after["c"][:1] in ".,;:)":
                    found.append(item["c"][1] + after["c"][:1])
            walk(item)
    elif isinstance(node, dict):
        for value in node.values(): walk(value)
walk(json.load(sys.stdin))
for text in found: print("a command runs into punctuation: " + text)
sys.exit(1 if found else 0)'
}
ascii() { ! LC_ALL=C grep -n '[^[:print:][:space:]]' "$1"; }
holds_once() { [ "$(grep -c -x -F "$2" "$1")" = 1 ] || { echo "$1 holds '$2' $(grep -c -x -F "$2" "$1") times"; false; }; }
holds() { grep -q -F "$2" "$1" || { echo "$1 lacks '$2'"; false; }; }
# A page for one platform names no command, path or program of the other.
names_none() { ! grep -n -i -E "$2" "$1"; }
windows_words='windows|\.exe\b|taskkill|schtasks|powershell|c:\\|%[a-z]+%|\bhk(cu|lm)\b'
linux_words='linux|procwatchdog|systemctl|systemd|podman|docker|pgrep|/usr/|/proc\b|\bapt\b|sigterm'
# The pause is what the program's code makes it, wherever a page states it.
pause_ms=$(sed -n 's/^inline constexpr DWORD RetryDelay = \([0-9]*\);$/\1/p' "$source_dir/app/uSupervision.h")
pause_states() {  # the pause each source states, one a line: "FILE:LINE: N"
  grep -n -o -i -E "paus(e|es|ed|ing)( for)? [0-9.]+ seconds?|[0-9.]+-seconds? pause" "$@" |
    sed -E 's/^(.*:[0-9]+):.*[^0-9.]([0-9.]+)[- ]seconds?.*$/\1: \2/'
}
states_the_pause() {
  local stated wrong
  stated=$(cd "$source_dir" && pause_states README.md docs/*.md CONTRIBUTING.md debian/control release/*.md)
  if [ -z "$pause_ms" ] || [ -z "$stated" ]; then
    echo "no pause found in the code ($pause_ms) or stated in a page"
    return 1
  fi
  wrong=$(awk -v want="$((pause_ms / 1000))" '$NF != want' <<<"$stated")
  [ -z "$wrong" ] || { echo "a pause other than the code's $((pause_ms / 1000)) seconds:"; echo "$wrong"; false; }
}
check "every page states the pause the code makes" states_the_pause

man_page=$scratch/procwatchdog.1
check "the manual page renders" "$render" man "$source_dir/release/procwatchdog.1.md" "$man_page" \
  title=PROCWATCHDOG section=1 "header=User Commands" "footer=procwatchdog 9.8.7" date=2027-01-01 version=9.8.7
check "groff reads the manual page without a warning" \
  bash -c "! LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z '$man_page' 2>&1 | grep ."
groff -man -Tutf8 -P-c -P-b -P-u "$man_page" 2>/dev/null >"$scratch/man.txt"
check "the manual page holds no Markdown" no_markdown "$scratch/man.txt"
# As man shows it at 80 columns (groff's line of 78), blank lines squeezed and none at the ends
# as man shows them; and on lines too long to wrap, to read each fact whole.
groff -man -Tascii -rLL=78n -P-c -P-b -P-u "$man_page" 2>/dev/null | cat -s | sed '/./,$!d' | tac | sed '/./,$!d' |
  tac >"$scratch/man80.txt"
groff -man -Tascii -rLL=2000n -P-c -P-b -P-u "$man_page" 2>/dev/null >"$scratch/man-whole.txt"
check "the manual page is at most 180 lines at 80 columns" at_most_lines "$scratch/man80.txt" 180
man_sections=(NAME SYNOPSIS DESCRIPTION "First things to know" OPTIONS "EXIT STATUS" "IN A CONTAINER"
              "AS A SYSTEMD SERVICE" SIGNALS NOTES ENVIRONMENT "SEE ALSO")
for heading in "${man_sections[@]}"; do
  check "the manual page has $heading once" holds_once "$scratch/man.txt" "$(printf '%*s%s' "$([[ $heading == *[a-z]* ]] && echo 3 || echo 0)" '' "$heading")"
done
check "the manual page answers in its readers' order" in_order "$scratch/man.txt" NAME SYNOPSIS DESCRIPTION \
  "   First things to know" OPTIONS "EXIT STATUS" "IN A CONTAINER" "AS A SYSTEMD SERVICE" SIGNALS NOTES "SEE ALSO"
check "the manual page states each fact once" each_once "$scratch/man-whole.txt" "pauses 10 seconds" "one argument" \
  "back to back" "stop the watchdog first" "130 after ctrl-c" "libc6" "second program" "never returns" \
  "writes nothing" "goes to the journal" "user=app" "successexitstatus=7" "tini -g" "kill-whom" "reaps every orphan" \
  "linux\.md" "main process" "acts as an init" "disable --now"
check "the manual page says no sentence twice" no_sentence_twice "$scratch/man-whole.txt"
check "the manual page leaves out how it is proven" bash -c "! grep -q 'How it is proven' '$scratch/man.txt'"
check "the manual page names nothing of Windows" names_none "$scratch/man.txt" "$windows_words"

readme=$scratch/README.txt
check "README.txt renders" "$render" plain "$source_dir/release/README.txt.md" "$readme" \
  "title=watchdog 9.8.7 for Windows" version=9.8.7
check "README.txt is ASCII" ascii "$readme"
check "README.txt holds no Markdown or placeholder" no_markdown "$readme"
check "README.txt names its version's zip" holds "$readme" "watchdog-9.8.7-win32.zip"
check "README.txt names nothing of Linux" names_none "$readme" "$linux_words"
check "README.txt is at most 220 lines" at_most_lines "$readme" 220
readme_sections=("First things to know" "Installing it" "Starting it at logon" "Starting it at boot, with nobody logged on"
                 "Stopping it" "Is it working" "When it seems to do nothing" "Crashes, signing out, shutting down"
                 "Proving it with the kit" "Licence")
for heading in "${readme_sections[@]}"; do
  check "README.txt has '$heading' once" holds_once "$readme" "$heading"
done
check "README.txt answers in its readers' order" in_order "$readme" "${readme_sections[@]}"
check "README.txt states each fact once" each_once "$readme" "pauses 10 seconds" "72 hours" "stop the watchdog first" \
  "back to back" "writes nothing" "log on as a batch job" "not started on battery" "sem_nogpfaulterrorbox" \
  "-accepteula keeps" "unc path" "rules\.txt" "any user's logon" "selftest-report\.txt" "no network access"
check "README.txt says no sentence twice" no_sentence_twice "$readme"
check "README.txt's commands stand clear of punctuation" commands_stand_clear "$source_dir/release/README.txt.md"

rules=$scratch/RULES.txt
check "RULES.txt renders" "$render" plain "$source_dir/release/RULES.txt.md" "$rules" \
  "title=watchdog 9.8.7 for Windows: which path to give, and the command line" version=9.8.7
check "RULES.txt is ASCII" ascii "$rules"
check "RULES.txt holds no Markdown or placeholder" no_markdown "$rules"
check "RULES.txt names nothing of Linux" names_none "$rules" "$linux_words"
check "RULES.txt gives which path and the command line" in_order "$rules" "Which path to give" "The command line"
check "RULES.txt states each fact once" each_once "$rules" "exits 0" "259 characters" "8\.3" "sysnative\\\\"
check "RULES.txt says no sentence twice" no_sentence_twice "$rules"
check "RULES.txt's commands stand clear of punctuation" commands_stand_clear "$source_dir/release/RULES.txt.md"

kit=$scratch/kit-README.txt
check "the kit's README.txt renders" "$render" plain "$source_dir/release/selftest-README.txt.md" "$kit" \
  "title=watchdog 9.8.7 self-test for Windows" version=9.8.7
check "the kit's README.txt is ASCII" ascii "$kit"
check "the kit's README.txt holds no Markdown or placeholder" no_markdown "$kit"
check "the kit's README.txt says what it is" holds "$kit" "watchdog 9.8.7 self-test for Windows"
check "the kit's README.txt says how to send the report" holds_once "$kit" "Sending it in"
check "the kit's README.txt's commands stand clear of punctuation" commands_stand_clear "$source_dir/release/selftest-README.txt.md"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
