#!/usr/bin/env bash
# shellcheck disable=SC2015  # pass and fail end 0: in "check && pass || fail" never both run
# shellcheck disable=SC2317  # the parts' functions are called through part and ${runs[at]}
# The release as a user gets it: made twice, from clones in two folders, in other time zones
# and with other umasks, and once more from its own source archive with no git, it must be the
# same to the byte; a checkout with uncommitted changes is refused; each archive holds what it
# must; the programs taken out of the zips run under Wine, and each self-test kit passes there,
# while one with a broken watchdog.exe fails; the Debian packages pass lintian, the
# program is hardened and linked as Debian asks, its autopkgtest passes, and it installs, runs,
# shows its manual page, ships a sound systemd template, and leaves nothing behind when removed.
# In three steps, each a CTest test (the release preset), so that container_test.sh and
# systemd_test.sh take the package made here while the checks run:
#   release_test.sh make DIR    makes the release twice into DIR, and boots the kits' Wine prefixes
#   release_test.sh check DIR   checks the release in DIR as a user takes it
#   release_test.sh remove DIR  ends what is left running of it and removes DIR
# Needs the win32 and win64 builds (for their test target) and the Linux one.
set -euo pipefail
mode=$1 scratch=$2
cd "$(dirname "$0")/../.."
top=$PWD
# Wine prefixes of the test's own: one for the zips' programs and one for each kit run side by
# side, booted while the releases are made. Wine runs with the address space not randomised
# (CONTRIBUTING.md, under Wine).
zips_prefix=$scratch/wine-zips
kit_prefixes=("$scratch/wine-0" "$scratch/wine-1" "$scratch/wine-2" "$scratch/wine-3")
pids=() kit_runs=()
token=release-target-$$
cleanup() {
  for pid in "${pids[@]}" "${kit_runs[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  pkill -9 -f "$token" 2>/dev/null || true
  [ "$mode" = make ] && return
  for prefix in "$zips_prefix" "${kit_prefixes[@]}"; do
    [ ! -d "$prefix" ] || WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
  dpkg --purge procwatchdog >/dev/null 2>&1 || true
  [ "$mode" = check ] || rm -rf "$scratch"
}
trap cleanup EXIT
[ "$mode" = remove ] && exit 0
[ "$mode" = check ] || rm -rf "$scratch"
mkdir -p "$scratch"
# Each result is a line of its own in results, so that the parts run side by side count too.
results=$scratch/results
fail() {
  echo "FAIL: $*"
  echo FAIL >>"$results"
}
pass() {
  echo "ok: $*"
  echo ok >>"$results"
}
# The names in a folder, in order, on one line.
names_in() {
  local path names=()
  for path in "$1"/*; do names+=("${path##*/}"); done
  echo "${names[*]}"
}
# refused CLONE TEXT WHAT: scripts/release in CLONE refuses WHAT, saying TEXT, and makes no dist/.
refused() {
  local clone=$1 says=$2 what=$3
  if (cd "$clone" && scripts/release >"$clone.log" 2>&1); then
    fail "$what was released"
  elif grep -q "$says" "$clone.log" && [ ! -e "$clone/dist" ]; then
    pass "$what is refused, with no dist/"
  else
    fail "the refusal of $what said: $(cat "$clone.log")"
  fi
}
# part NAME FUNCTION: runs a part of the test beside the others, its output kept apart; each
# part's output is shown whole, in order, once all have ended, with how long it took.
parts=()
part() {
  local part_name=$1 part_start=$SECONDS
  shift
  { "$@"; echo "($part_name: $((SECONDS - part_start)) s)"; } >"$scratch/part-$part_name.log" 2>&1 &
  parts+=("$part_name:$!") pids+=($!)
}
await_parts() {
  local entry status
  for entry in "${parts[@]}"; do
    wait "${entry#*:}" && status=0 || status=$?
    cat "$scratch/part-${entry%%:*}.log"
    [ "$status" -eq 0 ] || fail "the part ${entry%%:*} ended early, with status $status"
  done
}

source scripts/packages.sh
install_missing lintian man-db unzip devscripts autopkgtest systemd

version=$(sed -n 's/^project(watchdog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=procwatchdog_${version}_$arch.deb

if [ "$mode" = make ]; then
boot_prefixes() {
  local prefix
  for prefix in "$zips_prefix" "${kit_prefixes[@]}"; do
    mkdir -p "$prefix"
    { WINEPREFIX=$prefix /usr/lib/wine/wineserver -p && WINEPREFIX=$prefix setarch -R /usr/lib/wine/wine64 wineboot -i; } \
      </dev/null >/dev/null 2>&1 &
  done
  wait
}
boot_prefixes &
boot=$!

# 1. Twice, byte for byte; then again from the source archive alone, as a user checks a release.
git clone -q "$top" "$scratch/first"
git clone -q "$top" "$scratch/elsewhere/second"
# The tree as it is released: where the next version is still marked unreleased, it is first
# refused, then released in each clone as the maintainer would, dated as debian/changelog is.
git clone -q "$top" "$scratch/unreleased"
if grep -q "^## $version (unreleased)\$" CHANGELOG.md; then
  refused "$scratch/unreleased" "release: $version is not released" "a version marked unreleased"
  released_on=$(date -u -d "@$(dpkg-parsechangelog -STimestamp)" +%F)
  for clone in "$scratch/first" "$scratch/elsewhere/second"; do
    sed -i "s/^## $version (unreleased)\$/## $version - $released_on/" "$clone/CHANGELOG.md"
    sed -i "1s/) UNRELEASED;/) unstable;/" "$clone/debian/changelog"
    git -C "$clone" -c user.name="release test" -c user.email=release-test@invalid.example \
      commit -q -a -m "Release $version"
  done
fi
# The first runs the Linux suites in the package build, as Debian's builders do; the others
# skip them (nocheck), which changes nothing that is shipped. The two side by side, each in a
# clone of its own, its output kept apart and shown whole where it fails.
(umask 077 && TZ=America/New_York "$scratch/first/scripts/release" >"$scratch/first.log" 2>&1) &
made=("first:$!") pids+=($!)
(umask 002 && TZ=Asia/Tokyo DEB_BUILD_OPTIONS=nocheck "$scratch/elsewhere/second/scripts/release" \
  >"$scratch/second.log" 2>&1) &
made+=("second:$!") pids+=($!)
for release in "${made[@]}"; do
  wait "${release#*:}" || { echo "FAIL: the ${release%%:*} release was not made:"; cat "$scratch/${release%%:*}.log"; exit 1; }
done
wait "$boot" || fail "the Wine prefixes did not boot"
pass "the release is made twice, into $scratch"
if grep -qx FAIL "$results"; then exit 1; fi
exit 0
fi
dist=$scratch/first/dist
if cmp -s "$dist/SHA256SUMS" "$scratch/elsewhere/second/dist/SHA256SUMS" &&
   (cd "$dist" && sha256sum --quiet -c SHA256SUMS); then
  pass "two releases are identical"
else
  fail "the two releases differ:"
  diff "$dist/SHA256SUMS" "$scratch/elsewhere/second/dist/SHA256SUMS" || true
fi
rebuild_from_archive() {
  mkdir "$scratch/unpacked"
  tar -xzf "$dist/watchdog-$version.tar.gz" -C "$scratch/unpacked"
  local rebuilt=$scratch/unpacked/watchdog-$version
  if [ -e "$rebuilt/.git" ]; then
    fail "the source archive holds .git"
  elif (cd "$rebuilt" && DEB_BUILD_OPTIONS=nocheck scripts/release >"$scratch/rebuilt.log" 2>&1) &&
       diff "$dist/SHA256SUMS" "$rebuilt/dist/SHA256SUMS"; then
    pass "rebuilt from its own source archive, every line of SHA256SUMS is the same"
  else
    fail "the release rebuilt from its source archive differs or failed:"
    tail -n 20 "$scratch/rebuilt.log"
  fi
}
expected="SHA256SUMS procwatchdog_$version.dsc procwatchdog_$version.tar.xz procwatchdog_${version}_$arch.buildinfo \
procwatchdog_${version}_$arch.changes $deb watchdog-$version-win32-selftest.zip watchdog-$version-win32.zip \
watchdog-$version-win64-selftest.zip watchdog-$version-win64.zip watchdog-$version.buildinfo watchdog-$version.tar.gz"
[ "$(names_in "$dist")" = "$expected" ] && pass "dist holds the twelve files" || fail "dist holds: $(ls "$dist")"
summed=$(cut -d' ' -f3 "$dist/SHA256SUMS" | tr '\n' ' ')
[ "$summed" = "procwatchdog_$version.dsc procwatchdog_$version.tar.xz $deb watchdog-$version-win32-selftest.zip watchdog-$version-win32.zip watchdog-$version-win64-selftest.zip watchdog-$version-win64.zip watchdog-$version.buildinfo watchdog-$version.tar.gz " ] &&
  pass "SHA256SUMS sums every reproducible file" || fail "SHA256SUMS sums: $summed"

# 2. Only committed source is released.
git clone -q "$top" "$scratch/changed"
sed -i 's/^project(watchdog VERSION [0-9.]*/project(watchdog VERSION 9.9.9/' "$scratch/changed/CMakeLists.txt"
refused "$scratch/changed" "uncommitted changes" "a checkout with an uncommitted change"

# 3. What built it is on record.
record=$dist/watchdog-$version.buildinfo
for package in 'g++-[0-9]' 'binutils' 'libc6-dev' 'libstdc++-[0-9]*-dev' 'g++-mingw-w64-i686-win32' \
               'g++-mingw-w64-x86-64-win32' 'mingw-w64-i686-dev' 'mingw-w64-x86-64-dev' 'zlib1g' 'cmake' 'dpkg-dev'; do
  grep -q "^ ${package}[^ ]* (= [^)]*)" "$record" || fail "the build record names no $package"
done
grep -q "^Checksums-Sha256:" "$record" && pass "the build record names the packages and versions used" ||
  fail "the build record has no checksums"

# 2. What each archive must hold.
for bits in 32 64; do
  zip=$dist/watchdog-$version-win$bits.zip
  folder=watchdog-$version-win$bits
  listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
  want="$folder/CHANGELOG.txt $folder/LICENSE.txt $folder/README.txt $folder/RULES.txt $folder/THIRD-PARTY-NOTICES.txt $folder/watchdog.exe "
  [ "$listed" = "$want" ] && pass "win$bits zip lists its six files" || fail "win$bits zip lists: $listed"
  unzip -q -o "$zip" -d "$scratch/win$bits"
  for text in CHANGELOG.txt LICENSE.txt README.txt RULES.txt THIRD-PARTY-NOTICES.txt; do
    file=$scratch/win$bits/$folder/$text
    [ -s "$file" ] && [ "$(grep -c $'\r$' "$file")" = "$(wc -l <"$file")" ] || fail "win$bits $text is empty or not CRLF"
  done
  grep -q "mingw-w64" "$scratch/win$bits/$folder/THIRD-PARTY-NOTICES.txt" &&
    grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$scratch/win$bits/$folder/THIRD-PARTY-NOTICES.txt" ||
    fail "win$bits notices lack the mingw-w64 runtime's or GCC's"
  grep -q "watchdog $version for Windows" "$scratch/win$bits/$folder/README.txt" || fail "win$bits README.txt lacks the version"
  # Notepad before Windows 10 reads a file with no byte-order mark in the ANSI code page.
  LC_ALL=C grep -q '[^[:print:][:space:]]' "$scratch/win$bits/$folder/README.txt" && fail "win$bits README.txt is not ASCII"
  grep -q "VERSION\|::: \|\](" "$scratch/win$bits/$folder/README.txt" && fail "win$bits README.txt holds Markdown or a placeholder"
  python3 -c 'import sys; sys.exit(0 if sys.argv[2].encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)' \
    "$scratch/win$bits/$folder/watchdog.exe" "$version" || fail "win$bits watchdog.exe has no version resource of $version"
  python3 -c 'import sys; sys.exit(0 if "LegalCopyright".encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)' \
    "$scratch/win$bits/$folder/watchdog.exe" || fail "win$bits watchdog.exe has no LegalCopyright"
done
contents=$(dpkg-deb -c "$dist/$deb" | awk '{print $6}' | tr '\n' ' ')
for path in ./usr/bin/procwatchdog ./usr/bin/procwatchdog-static ./usr/share/man/man1/procwatchdog.1.gz \
            ./usr/share/man/man1/procwatchdog-static.1.gz ./usr/share/doc/procwatchdog/copyright \
            ./usr/share/doc/procwatchdog/changelog.gz ./usr/share/doc/procwatchdog/linux.md \
            ./usr/share/doc/procwatchdog/containers.md; do
  case " $contents " in *" $path "*) ;; *) fail "the package lacks $path" ;; esac
done
[ "$(dpkg-deb -f "$dist/$deb" Version)" = "$version" ] || fail "the package's version is not $version"
sources=$(tar -tzf "$dist/watchdog-$version.tar.gz")
for path in LICENSE CMakeLists.txt scripts/release debian/rules debian/changelog debian/tests/control; do
  grep -qx "watchdog-$version/$path" <<<"$sources" || fail "the source archive lacks $path"
done

# Linked as Debian asks: the C library shared, hardened; the static program only beside it.
unpacked=$scratch/deb
dpkg-deb -x "$dist/$deb" "$unpacked"
readelf -d "$unpacked/usr/bin/procwatchdog" | grep -q 'NEEDED.*libc\.so' &&
  pass "procwatchdog is linked with the shared C library" || fail "procwatchdog is not linked with the shared C library"
readelf -lW "$unpacked/usr/bin/procwatchdog-static" | grep -q INTERP && fail "procwatchdog-static is not static"
dpkg-deb -f "$dist/$deb" Depends | grep -q 'libc6' || fail "the package's Depends names no libc6"
built_using=$(dpkg-deb -f "$dist/$deb" Built-Using)
grep -q 'glibc (= ' <<<"$built_using" && grep -q 'gcc-[0-9]* (= ' <<<"$built_using" &&
  pass "Built-Using: $built_using" || fail "Built-Using names not glibc and gcc: '$built_using'"
# Bookworm's start files carry no control-flow property, so no binary of it can: that check is off.
hardening-check --nocfprotection "$unpacked/usr/bin/procwatchdog" >"$scratch/hardening" 2>&1 &&
  pass "hardening-check passes for procwatchdog" || fail "hardening-check: $(cat "$scratch/hardening")"

# The parts that need only the release side by side: under Wine, the zips' programs and the
# kits; the Debian packages, installed, in a container and under systemd; and the rebuild from
# the source archive. The kits' timing cases bound what they measure by what the same run
# measures the machine to need, so a build beside them slows them down but does not fail them.
# Each part names its targets with a token of its own, so that one ending its targets ends
# none of another's.
# Ends the watchdog started last, then the targets of the part that started it.
end_last() {
  { kill -9 "${pids[-1]}" && wait "${pids[-1]}"; } 2>/dev/null || true
  pkill -9 -f "$token" 2>/dev/null || true
}

wine_part() {
  local token=$token-win
  export WINEPREFIX=$zips_prefix
  # 3. The programs from the zips, under Wine: no argument exits 0 silently; a target starts.
  run_zipped() {
    local bits=$1 loader=$2 exe=$scratch/win$1/watchdog-$version-win$1/watchdog.exe
    local printed status
    printed=$(setarch -R "$loader" "$exe" 2>&1) && status=0 || status=$?
    [ "$status" -eq 0 ] && [ -z "$printed" ] && pass "win$bits: no argument, exit 0, nothing printed" ||
      fail "win$bits: no argument gave status $status and printed '$printed'"
    local target=$scratch/win$bits/$token.exe
    cp "$top/build/win$bits/test_target.exe" "$target"
    setarch -R "$loader" "$exe" "Z:${target//\//\\}" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 120); do [ -s "$target.log" ] && break; sleep 0.5; done
    [ -s "$target.log" ] && pass "win$bits: the target starts" || fail "win$bits: the target never started"
    end_last
  }
  run_zipped 32 /usr/lib/wine/wine
  run_zipped 64 /usr/lib/wine/wine64
  # The Windows page's recipes that Wine runs, with the zip's program.
  source tests/system/recipes.sh
  recipes_under_wine /usr/lib/wine/wine64 "$scratch/win64/watchdog-$version-win64/watchdog.exe" \
    "$top/build/win64/test_target.exe" && pass "the Windows page's recipes run under Wine as written" ||
    fail "the Windows page's recipes under Wine (above)"

  # 3b. The self-test kits, as a user runs them: unzipped into a folder whose path holds a space,
  # selftest.exe started from another folder. The report must say that every case passed, and
  # nothing of the tests may be left running or behind.
  kit_files="LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt e2e_test.exe process_test.exe selftest-report.txt selftest.exe test_target.exe text_test.exe watchdog.exe"
  run_kit() {  # run_kit LOADER FOLDER: its exit status in $kit_status, its report's last line in $last
    local loader=$1 folder=$2
    kit_status=0
    (cd "$scratch" && setarch -R bash "$top/tests/support/at_a_terminal.sh" "$folder.console" "$loader" "$folder/selftest.exe") ||
      kit_status=$?
    last=$(tail -n 1 "$folder/selftest-report.txt" 2>/dev/null | tr -d '\r')
  }
  source tests/support/wine_leftovers.sh
  for bits in 32 64; do
    name=watchdog-$version-win$bits-selftest
    unzip -q -o "$dist/$name.zip" -d "$scratch/kit folder $bits"
  done
  # Each kit run in a Wine prefix of the test's own, side by side: a kit waits far more than it
  # computes, and its timing cases are bounded by what it measures the machine to need.
  kit_passes() {  # kit_passes BITS LOADER
    local bits=$1 loader=$2 folder="$scratch/kit folder $1/watchdog-$version-win$1-selftest"
    cmp -s "$folder/watchdog.exe" "$scratch/win$bits/watchdog-$version-win$bits/watchdog.exe" &&
      pass "win$bits kit: its watchdog.exe is the product's, byte for byte" || fail "win$bits kit: its watchdog.exe is not the product's"
    grep -q "self-test for Windows" "$folder/README.txt" || fail "win$bits kit: README.txt says nothing of the kit"
    run_kit "$loader" "$folder"
    if [[ $last =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]] && [ "$kit_status" -eq 0 ]; then
      pass "win$bits kit: $last"
    else
      fail "win$bits kit: status $kit_status, report:"
      cat "$folder/selftest-report.txt" 2>/dev/null || cat "$folder.console"
    fi
    [ "$(names_in "$folder")" = "$kit_files" ] || fail "win$bits kit: left in its folder: $(ls "$folder")"
    wine_test_programs_stay && fail "win$bits kit: test processes left running: $(pgrep -af "watchdog-test-")"
    local left
    left=$(wine_temp_leftovers)
    [ -z "$left" ] || fail "win$bits kit: left in the temporary folder: $left"
  }
  # A kit whose watchdog.exe never starts anything must say so, and fail.
  kit_with_a_broken_watchdog() {
    local broken="$scratch/kit folder broken"
    cp -r "$scratch/kit folder 64/watchdog-$version-win64-selftest" "$broken"
    cp "$broken/test_target.exe" "$broken/watchdog.exe"
    rm -f "$broken/selftest-report.txt"
    run_kit /usr/lib/wine/wine64 "$broken"
    if [[ $last =~ ^[0-9]+\ passed,\ [1-9][0-9]*\ failed$ ]] && [ "$kit_status" -eq 1 ] &&
       grep -q "failed: Watchdog.StartsItsTarget" "$broken/selftest-report.txt" &&
       grep -q "watchdog.exe started no target" "$broken/selftest-report.txt"; then
      pass "a kit with a watchdog.exe that starts nothing reports it: $last"
    else
      fail "a kit with a watchdog.exe that starts nothing: status $kit_status, $last"
    fi
  }
  # A kit whose watchdog.exe is gone (an antivirus' quarantine) must say so first, where it
  # looked, and fail.
  kit_without_a_watchdog() {
    local quarantined="$scratch/kit folder missing" said
    cp -r "$scratch/kit folder 64/watchdog-$version-win64-selftest" "$quarantined"
    rm -f "$quarantined/watchdog.exe" "$quarantined/selftest-report.txt"
    run_kit /usr/lib/wine/wine64 "$quarantined"
    said=$(sed -n '5p' "$quarantined/selftest-report.txt" 2>/dev/null | tr -d '\r')
    if [[ $last =~ ^[0-9]+\ passed,\ [1-9][0-9]*\ failed$ ]] && [ "$kit_status" -eq 1 ] &&
       [[ $said == "watchdog.exe is missing: it is not at "*'\watchdog.exe.' ]]; then
      pass "a kit without watchdog.exe says so first: $said"
    else
      fail "a kit without watchdog.exe: status $kit_status, line 5: $said, last: $last"
    fi
  }
  local runs=("kit_passes 32 /usr/lib/wine/wine" "kit_passes 64 /usr/lib/wine/wine64" kit_with_a_broken_watchdog
              kit_without_a_watchdog) at
  for at in "${!runs[@]}"; do
    (export WINEPREFIX=${kit_prefixes[$at]} && ${runs[$at]}) >"$scratch/kit-$at.log" 2>&1 &
    kit_runs[at]=$!
  done
  for at in "${!runs[@]}"; do
    wait "${kit_runs[$at]}" || fail "the kit run '${runs[$at]}' ended early"
    cat "$scratch/kit-$at.log"
  done
}

debian_part() {
  local token=$token-linux
  # 4. The packages: lintian, autopkgtest, install, run, manual page, removal.
  (cd "$dist" && lintian --pedantic --info --display-experimental --fail-on error,warning \
     "procwatchdog_$version.dsc" "procwatchdog_${version}_$arch.changes" "$deb" >"$scratch/lintian" 2>&1) &&
    pass "lintian: no error, no warning" || { fail "lintian:"; grep -E '^(E|W):' "$scratch/lintian"; }
  overrides=$(tar -xOzf "$dist/watchdog-$version.tar.gz" "watchdog-$version/debian/procwatchdog.lintian-overrides" 2>/dev/null || true)
  awk '/^[^#]/ && previous !~ /^#/ { bad = 1 } { previous = $0 } END { exit bad }' <<<"$overrides" &&
    pass "every lintian override says why" || fail "a lintian override without its reason"
  autopkgtest --no-built-binaries "$dist/$deb" "$dist/procwatchdog_$version.dsc" -- null >"$scratch/autopkgtest" 2>&1 &&
    pass "autopkgtest passes" || { fail "autopkgtest:"; tail -n 20 "$scratch/autopkgtest"; }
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
  # shellcheck disable=SC2209  # cat is the pager man is given, not a command run here
  MANPAGER=cat man 1 procwatchdog 2>/dev/null | grep -q "keep one program running" && pass "man renders the page" ||
    fail "man procwatchdog shows no page"
  unit=$(grep '/procwatchdog@\.service$' <<<"$installed" || true)
  if [ -z "$unit" ]; then
    fail "no procwatchdog@.service in the package"
  elif systemd-analyze verify "$unit" >"$scratch/verify" 2>&1 && [ ! -s "$scratch/verify" ]; then
    pass "systemd-analyze verify: procwatchdog@.service is sound"
  else
    fail "systemd-analyze verify:"
    cat "$scratch/verify"
  fi
  dpkg --purge procwatchdog >/dev/null
  left=""
  while IFS= read -r path; do
    [ -e "$path" ] && [ ! -d "$path" ] && left="$left $path"
    case $path in */procwatchdog) [ -d "$path" ] && left="$left $path" ;; esac
  done <<<"$installed"
  [ -z "$left" ] && pass "nothing of the package is left" || fail "left behind:$left"

}

part wine wine_part
part debian debian_part
part rebuild rebuild_from_archive
await_parts

passes=$(grep -c -x ok "$results" || true) failures=$(grep -c -x FAIL "$results" || true)
echo "release: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
