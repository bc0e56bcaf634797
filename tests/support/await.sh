# shellcheck shell=bash
# Sourced by the container and systemd tests: runs a command until it succeeds, every 0.1 s for
# at most 30 s; fails if it never did.
await() {
  local _
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}
