#!/usr/bin/env bash
# The release as a user gets it: made twice, from clones in two folders, in other time zones
# and with other umasks, it must be the same to the byte; each archive holds what it must;
# the programs taken out of the zips run under Wine, and the Debian package passes lintian,
# installs, runs, shows its manual page and leaves nothing behind when removed.
# Needs the win32 and win64 builds (for their test target), the Linux one, and a Wine server.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  pkill -9 -f "$token" 2>/dev/null || true
  dpkg --purge procwatchdog >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
token=release-target-$$
trap cleanup EXIT
passes=0 failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
  passes=$((passes + 1))
}

source scripts/packages.sh
install_missing lintian man-db unzip

version=$(sed -n 's/^project(watchdog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=procwatchdog_${version}_amd64.deb

# 1. Twice, byte for byte.
git clone -q "$top" "$scratch/first"
git clone -q "$top" "$scratch/elsewhere/second"
(umask 077 && TZ=America/New_York "$scratch/first/scripts/release" >/dev/null)
(umask 002 && TZ=Asia/Tokyo "$scratch/elsewhere/second/scripts/release" >/dev/null)
dist=$scratch/first/dist
if cmp -s "$dist/SHA256SUMS" "$scratch/elsewhere/second/dist/SHA256SUMS" &&
   (cd "$dist" && sha256sum --quiet -c SHA256SUMS); then
  pass "two releases are identical"
else
  fail "the two releases differ:"
  diff "$dist/SHA256SUMS" "$scratch/elsewhere/second/dist/SHA256SUMS" || true
fi
expected="SHA256SUMS $deb watchdog-$version-win32.zip watchdog-$version-win64.zip watchdog-$version.tar.gz"
[ "$(cd "$dist" && echo $(ls))" = "$expected" ] && pass "dist holds the five artifacts" || fail "dist holds: $(ls "$dist")"

# 2. What each archive must hold.
for bits in 32 64; do
  zip=$dist/watchdog-$version-win$bits.zip
  folder=watchdog-$version-win$bits
  listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
  want="$folder/LICENSE.txt $folder/README.txt $folder/THIRD-PARTY-NOTICES.txt $folder/watchdog.exe "
  [ "$listed" = "$want" ] && pass "win$bits zip lists its four files" || fail "win$bits zip lists: $listed"
  unzip -q -o "$zip" -d "$scratch/win$bits"
  for text in LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt; do
    file=$scratch/win$bits/$folder/$text
    [ -s "$file" ] && [ "$(grep -c $'\r$' "$file")" = "$(wc -l <"$file")" ] || fail "win$bits $text is empty or not CRLF"
  done
  grep -q "mingw-w64" "$scratch/win$bits/$folder/THIRD-PARTY-NOTICES.txt" &&
    grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$scratch/win$bits/$folder/THIRD-PARTY-NOTICES.txt" ||
    fail "win$bits notices lack the mingw-w64 runtime's or GCC's"
  grep -q "watchdog $version for Windows" "$scratch/win$bits/$folder/README.txt" || fail "win$bits README.txt lacks the version"
  python3 -c 'import sys; sys.exit(0 if sys.argv[2].encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)' \
    "$scratch/win$bits/$folder/watchdog.exe" "$version" || fail "win$bits watchdog.exe has no version resource of $version"
done
contents=$(dpkg-deb -c "$dist/$deb" | awk '{print $6}' | tr '\n' ' ')
for path in ./usr/bin/procwatchdog ./usr/share/man/man1/procwatchdog.1.gz ./usr/share/doc/procwatchdog/copyright \
            ./usr/share/doc/procwatchdog/changelog.gz ./usr/share/doc/procwatchdog/THIRD-PARTY-NOTICES.gz; do
  case " $contents " in *" $path "*) ;; *) fail "the package lacks $path" ;; esac
done
[ "$(dpkg-deb -f "$dist/$deb" Version)" = "$version" ] || fail "the package's version is not $version"
sources=$(tar -tzf "$dist/watchdog-$version.tar.gz")
for path in LICENSE CMakeLists.txt scripts/release release/debian/control.in; do
  grep -qx "watchdog-$version/$path" <<<"$sources" || fail "the source archive lacks $path"
done

# Ends the watchdog started last, then the target it started.
end_last() {
  { kill -9 "${pids[-1]}" && wait "${pids[-1]}"; } 2>/dev/null || true
  pkill -9 -f "$token" 2>/dev/null || true
}

# 3. The programs from the zips, under Wine: no argument exits 0 silently; a target starts.
run_zipped() {
  local bits=$1 loader=$2 exe=$scratch/win$1/watchdog-$version-win$1/watchdog.exe
  local printed status
  printed=$("$loader" "$exe" 2>&1) && status=0 || status=$?
  [ "$status" -eq 0 ] && [ -z "$printed" ] && pass "win$bits: no argument, exit 0, nothing printed" ||
    fail "win$bits: no argument gave status $status and printed '$printed'"
  local target=$scratch/win$bits/$token.exe
  cp "$top/build/win$bits/test_target.exe" "$target"
  "$loader" "$exe" "Z:${target//\//\\}" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 120); do [ -s "$target.log" ] && break; sleep 0.5; done
  [ -s "$target.log" ] && pass "win$bits: the target starts" || fail "win$bits: the target never started"
  end_last
}
run_zipped 32 /usr/lib/wine/wine
run_zipped 64 /usr/lib/wine/wine64

# 4. The package: lintian, install, run, manual page, removal.
lintian --fail-on error,warning "$dist/$deb" 2>/dev/null && pass "lintian: no error, no warning" || fail "lintian"
dpkg -i "$dist/$deb" >/dev/null
installed=$(dpkg -L procwatchdog)
[ "$(command -v procwatchdog)" = /usr/bin/procwatchdog ] || fail "procwatchdog is not on PATH"
target=$scratch/linux/$token
mkdir -p "$scratch/linux"
cp "$top/build/linux/tests/test_target" "$target"
procwatchdog "$target" >"$scratch/linux/out" 2>&1 &
pids+=($!)
for _ in $(seq 60); do [ -s "$target.log" ] && break; sleep 0.5; done
[ -s "$target.log" ] && pass "installed procwatchdog starts its target" || fail "installed procwatchdog started nothing"
end_last
MANPAGER=cat man 1 procwatchdog 2>/dev/null | grep -q "keep one program running" && pass "man renders the page" ||
  fail "man procwatchdog shows no page"
dpkg --purge procwatchdog >/dev/null
left=""
while IFS= read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && left="$left $path"
  case $path in */procwatchdog) [ -d "$path" ] && left="$left $path" ;; esac
done <<<"$installed"
[ -z "$left" ] && pass "nothing of the package is left" || fail "left behind:$left"

echo "release: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
