# shellcheck shell=bash disable=SC2034  # the package lists are for the scripts that source this
# Sourced by the scripts: installs what they need from Debian's packages.

# Installs those of the named packages that are missing.
install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
LINUX_BUILD_PACKAGES=(cmake ninja-build g++ libgtest-dev googletest)
# The win32 thread model: the posix one links winpthread, which needs a newer Windows.
WINDOWS_BUILD_PACKAGES=(g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32)
# What scripts/check formats and lints with: clang for the fuzzers' flags too, shellcheck for the scripts.
CHECK_PACKAGES=(clang clang-format clang-tidy python3 shellcheck)
# pandoc makes the manual page and the README.txt files from the Markdown; groff reads them back.
DOCUMENT_PACKAGES=(pandoc groff-base)
# Debian's own tools make the source and binary packages of a release.
RELEASE_PACKAGES=(python3 dpkg-dev debhelper valgrind-if-available "${DOCUMENT_PACKAGES[@]}")

# The locales the tests run under. Wine takes its ANSI code page from the locale, and names
# files in the locale's charset: the code page 932 tests need a Japanese UTF-8 locale. The
# Linux program takes its code page from a double-byte locale, Shift-JIS or GBK. Listed in
# /etc/locale.gen and made by locale-gen, as Debian keeps them: a later upgrade of libc or
# locales makes the archive anew from that list, and drops whatever was made outside it.
TEST_LOCALES=("ja_JP.UTF-8 UTF-8" "ja_JP.SJIS SHIFT_JIS" "zh_CN.GBK GBK")
make_locales() {
  install_missing locales
  local entry lacking=0
  for entry in "${TEST_LOCALES[@]}"; do
    grep -qx "$entry" /etc/locale.gen 2>/dev/null || echo "$entry" >>/etc/locale.gen
    have_locale "${entry%% *}" || lacking=1
  done
  [ "$lacking" -eq 0 ] || locale-gen --keep-existing >/dev/null 2>&1
  for entry in "${TEST_LOCALES[@]}"; do
    have_locale "${entry%% *}" || { echo "make_locales: no locale ${entry%% *} after locale-gen" >&2; return 1; }
  done
}
have_locale() { locale -a 2>/dev/null | grep -qix "${1/UTF-8/utf8}"; }

# Makes 32-bit Windows programs run here: the kernel runs no 32-bit code, so Wine's 32-bit
# loader runs under user-mode qemu, registered for i386 programs. qemu 10 is needed (older
# ones ignore MAP_FIXED_NOREPLACE and Wine cannot map its shared data); it comes from the
# backports suite of the machine's own Debian source. Safe to repeat.
install_wine() {
  local sources=/etc/apt/sources.list.d/debian.sources backports=/etc/apt/sources.list.d/watchdog-backports.sources
  local changed=0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    changed=1
  fi
  if [ ! -f "$backports" ]; then
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
      "$(sed -n 's/^URIs:[[:space:]]*//p' "$sources" | head -n 1)" \
      /usr/share/keyrings/debian-archive-keyring.gpg >"$backports"
    changed=1
  fi
  [ "$changed" -eq 0 ] || apt-get update -q
  install_missing wine64 wine32:i386
  if ! qemu-i386 --version 2>/dev/null | grep -q 'version \(1[0-9]\|[2-9][0-9]\)\.'; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -t bookworm-backports qemu-user
  fi
  local binfmt=/proc/sys/fs/binfmt_misc
  mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ -e "$binfmt/qemu-i386" ]; then echo -1 >"$binfmt/qemu-i386"; fi
  # i386 ELF executables; P keeps argv[0], F opens qemu now, so it works in any mount namespace.
  printf '%s\n' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:PF' \
    >"$binfmt/register"
}

# One Wine server for the prefix WINEPREFIX, and one for each prefix the Windows suites run in
# side by side (WINEPREFIX-0 to -5: tests/support/wine-prefixes.json,
# tests/support/in_wine_prefix.sh), booted side by side before any test or measure: the Wine
# services a server starts must not hold a test's output open. The Windows test presets boot
# them as a CTest fixture; stop_wine ends them. Wine's address space is not randomised wherever
# it runs (CONTRIBUTING.md, under Wine).
boot_wine() {
  local prefix booting=()
  for prefix in "$WINEPREFIX" "$WINEPREFIX"-{0..5}; do
    mkdir -p "$prefix"
    {
      WINEPREFIX=$prefix /usr/lib/wine/wineserver -p
      WINEPREFIX=$prefix setarch -R /usr/lib/wine/wine64 wineboot -i
    } </dev/null >/dev/null 2>&1 &
    booting+=($!)
  done
  wait "${booting[@]}"
}
# The test presets' Wine, in build/wine, for a script; the caller's exit trap calls stop_wine.
start_wine() {
  export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  boot_wine
}
stop_wine() {
  local prefix
  for prefix in "$WINEPREFIX" "$WINEPREFIX"-[0-9]; do
    [ ! -d "$prefix" ] || WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
}
