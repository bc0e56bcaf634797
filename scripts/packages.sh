# Sourced by the scripts: installs those of the named Debian packages that are missing.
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
