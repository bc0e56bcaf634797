#!/usr/bin/env bash
# The documents a release makes from our Markdown pages: each renders with every page and part
# it names, holds no Markdown or placeholder, and reads where it is read (the manual page
# without groff warnings; README.txt in ASCII, which Notepad before Windows 10 reads in the
# ANSI code page).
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
for heading in NAME SYNOPSIS DESCRIPTION "FIRST THINGS TO KNOW" "STOPPING IT" "WHICH PATH TO GIVE ON LINUX" \
               SIGNALS "IN A CONTAINER" "AS A SYSTEMD SERVICE" "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  check "the manual page has $heading once" holds_once "$scratch/man.txt" "$heading"
done
check "the manual page leaves out how it is proven" bash -c "! grep -q 'How it is proven' '$scratch/man.txt'"
check "the manual page names nothing of Windows" names_none "$scratch/man.txt" "$windows_words"

readme=$scratch/README.txt
check "README.txt renders" "$render" plain "$source_dir/release/README.txt.md" "$readme" \
  "title=watchdog 9.8.7 for Windows" version=9.8.7
check "README.txt is ASCII" ascii "$readme"
check "README.txt holds no Markdown or placeholder" no_markdown "$readme"
check "README.txt names its version's zip" holds "$readme" "watchdog-9.8.7-win32.zip"
check "README.txt names nothing of Linux" names_none "$readme" "$linux_words"
for heading in "First things to know" "Starting it at logon" "Stopping it" "Arguments" \
               "Checking it on your Windows" "Licence"; do
  check "README.txt has '$heading' once" holds_once "$readme" "$heading"
done

kit=$scratch/kit-README.txt
check "the kit's README.txt renders" "$render" plain "$source_dir/release/selftest-README.txt.md" "$kit" \
  "title=watchdog 9.8.7 self-test for Windows" version=9.8.7
check "the kit's README.txt is ASCII" ascii "$kit"
check "the kit's README.txt holds no Markdown or placeholder" no_markdown "$kit"
check "the kit's README.txt says what it is" holds "$kit" "watchdog 9.8.7 self-test for Windows"
check "the kit's README.txt says how to send the report" holds_once "$kit" "Sending it in"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
