#!/usr/bin/env bash
# shellcheck disable=SC2016  # single-quoted text is expanded later: by eval at each try, or in the container
# The package's unit under a real systemd: a Debian bookworm root with systemd, booted by podman
# (runc), the package installed in it and the unit enabled as its comment says. Checks a start,
# a killed program started again, a reload and a reload signal that reach the program and stop
# nothing, a stop that leaves nothing, a restart, and a wrong path that systemctl status tells.
# The image is a CTest fixture of its own, made while the release is:
#   tests/system/systemd_test.sh image IMAGE           makes IMAGE
#   tests/system/systemd_test.sh remove IMAGE          removes it
#   tests/system/systemd_test.sh IMAGE DEB TARGET      DEB the binary package, TARGET the tests' program
set -euo pipefail
[ $# -ne 3 ] || { deb=$(realpath "$2") target=$(realpath "$3"); }
cd "$(dirname "$0")/../.."
case $1 in
  image)
    image=localhost/$2:1
    source scripts/packages.sh
    install_missing podman runc mmdebstrap
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    # The root from the machine's own Debian source, so that its libraries are the build's.
    mirror=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources | head -n 1)
    mmdebstrap --quiet --variant=minbase --include=systemd,systemd-sysv,dbus,procps bookworm "$root/root.tar" "$mirror"
    podman import -q "$root/root.tar" "$image" >/dev/null
    exit 0 ;;
  remove) exec podman rmi -f "localhost/$2:1" >/dev/null ;;
esac
image=localhost/$1:1
source tests/support/await.sh

scratch=$(mktemp -d)
name=procwatchdog-systemd-$$
cleanup() {
  podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
passed=0 failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

data=$scratch/data
mkdir -p "$data/pkg"
cp "$deb" "$data/pkg/"
cp "$target" "$data/target"
: >"$data/target.signals"
echo 15 >"$data/target.endson" # SIGTERM ends it with status 0: a clean stop
podman run -d --name "$name" --runtime runc --ulimit nofile=1024:1024 --ulimit nproc=4096:4096 --network none \
  --systemd=always -v "$data:/data" "$image" /sbin/init >/dev/null
inside() { podman exec "$name" "$@"; }
await inside systemctl is-system-running --quiet --wait 2>/dev/null || true
inside dpkg -i "/data/pkg/$(basename "$deb")" >/dev/null

unit=procwatchdog@$(inside systemd-escape --path /data/target).service
starts() { wc -l <"$data/target.log" 2>/dev/null || echo 0; }
starts_are() { [ "$(starts)" -eq "$1" ]; }
state_is() { [ "$(inside systemctl show -P ActiveState "$1")" = "$2" ]; }
# The ids of the live processes in the container that run the tests' program.
programs() { inside sh -c 'for p in /proc/[0-9]*; do [ "$(readlink $p/exe)" = /data/target ] && echo ${p#/proc/}; done; true'; }
logged() { grep -qx "$1" "$data/target.signals"; }
# Whether the program ignores SIGPIPE, as systemd starts a service (IgnoreSIGPIPE=yes).
ignores_sigpipe() {
  local mask
  mask=$(inside sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$1/status")
  [ -n "$mask" ] && (((16#$mask >> (13 - 1)) & 1))
}

inside systemctl enable --now "$unit" >/dev/null 2>&1
check "start: the unit is active with the program running" await starts_are 1
check "start: active" state_is "$unit" active
program=$(programs)
check "start: the program ignores SIGPIPE, as systemd started the watchdog" ignores_sigpipe "$program"
inside sh -c "kill -KILL $program"
check "a killed program is started again" await starts_are 2
check "started again, the program still ignores SIGPIPE" ignores_sigpipe "$(programs)"
check "the unit stays active after the program was killed" state_is "$unit" active
inside systemctl reload "$unit" || true
check "systemctl reload reaches the program" await logged 1
: >"$data/target.signals"
inside systemctl kill -s HUP "$unit" || true
check "a reload signal sent to the unit reaches the program" await logged 1
sleep 1
check "after the reloads: active, nothing started again" eval 'state_is "$unit" active && starts_are 2'
inside systemctl stop "$unit" || true
check "stop: inactive, not failed" state_is "$unit" inactive
check "stop: no program left" eval '[ -z "$(programs)" ]'
inside systemctl restart "$unit" || true
check "restart: started again" await starts_are 3
check "restart: active" state_is "$unit" active
inside systemctl stop "$unit" || true

# A path that names no program: the start times out, and systemctl status says so.
wrong=procwatchdog@$(inside systemd-escape --path /data/missing).service
inside mkdir -p "/run/systemd/system/$wrong.d"
inside sh -c "printf '[Service]\nTimeoutStartSec=2\nRestart=no\n' >/run/systemd/system/$wrong.d/short.conf"
inside systemctl daemon-reload
inside systemctl start "$wrong" 2>/dev/null || true
check "a wrong path: the unit failed" state_is "$wrong" failed
check "a wrong path: its result is a start that timed out" eval \
  '[ "$(inside systemctl show -P Result "$wrong")" = timeout ]'
inside systemctl status "$wrong" --no-pager --lines=0 2>/dev/null | sed -n '1,4p' || true

# The manual page's recipes, as written.
source tests/system/recipes.sh
RECIPE_TARGET=$target check "the manual page's recipes run as written" recipes_under_systemd "$name"

echo "systemd: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
