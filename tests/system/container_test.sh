#!/usr/bin/env bash
# shellcheck disable=SC2016  # what await eval is given in single quotes is expanded at each try
# The Linux program as a container's entry point, in a real runtime (podman with runc), beside
# tini and dumb-init keeping the same program: what a stop, a reload signal and a killed
# program do, and what is left. Prints a table of what it measured and checks the watchdog's
# promises: a stop reaches the program and ends the container with the program's status before
# the runtime's grace period ends (status 137 would be its SIGKILL), a reload reaches the
# program and the container goes on, a killed program is started again, no zombie is left.
#   tests/system/container_test.sh WATCHDOG TARGET: WATCHDOG the static program, or the Debian
#   package whose procwatchdog-static is taken; TARGET the tests' program.
set -euo pipefail
watchdog=$1 target=$2
cd "$(dirname "$0")/../.."
source scripts/packages.sh
source tests/support/await.sh
install_missing podman runc tini dumb-init bc tmux

scratch=$(mktemp -d)
image=localhost/procwatchdog-test-$$:1
containers=()
cleanup() {
  tmux kill-session -t "procwatchdog-test-$$" 2>/dev/null || true
  for name in "${containers[@]}"; do podman rm -f -t 0 "$name" >/dev/null 2>&1 || true; done
  podman rmi -f "$image" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
if [[ $watchdog == *.deb ]]; then
  dpkg-deb -x "$watchdog" "$scratch/package"
  watchdog=$scratch/package/usr/bin/procwatchdog-static
fi
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# An image of the three entry points and what they and the target need, with no base image.
root=$scratch/root
mkdir -p "$root"
cp "$watchdog" "$root/procwatchdog"
cp /usr/bin/tini-static "$root/tini"
cp /usr/bin/dumb-init "$root/dumb-init"
for library in $(ldd /usr/bin/dumb-init "$target" | awk '$2 == "=>" { print $3 } $1 ~ /^\/.*[^:]$/ { print $1 }' | sort -u); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
tar -C "$root" -cf "$scratch/image.tar" .
podman import -q "$scratch/image.tar" "$image" >/dev/null

now() { date +%s.%N; }
# Waits up to 30 s for a command to succeed.
starts() { wc -l <"$1/target.log" 2>/dev/null || echo 0; }
started_since() { [ "$(starts "$1")" -gt "$2" ]; }
logged() { grep -qx "$2" "$1/target.signals"; }
# The program and its two children run.
family_runs() { [ "$(processes "$1" | awk '$2 != "Z" && $3 == "/data/target"' | wc -l)" -eq 3 ]; }
running() { [ "$(podman inspect -f '{{.State.Running}}' "$1" 2>/dev/null)" = true ]; }
# The container's processes by their ids here, each with its state and command line.
processes() {
  local pid
  for pid in $(podman top "$1" hpid | tail -n +2); do
    if ! [[ $pid =~ ^[0-9]+$ ]] || [ ! -r "/proc/$pid/stat" ]; then continue; fi
    printf '%s %s %s\n' "$pid" "$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat")" "$(tr '\0' ' ' <"/proc/$pid/cmdline")"
  done
}
# The children of the container's first process that have ended and are not reaped: orphans
# are handed to it.
zombies() {
  local first child children count=0
  first=$(podman inspect -f '{{.State.Pid}}' "$1")
  read -r -a children <"/proc/$first/task/$first/children" || true
  for child in "${children[@]}"; do
    [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$child/stat" 2>/dev/null)" = Z ] && count=$((count + 1))
  done
  echo "$count"
}

declare -A row
for entry in procwatchdog tini dumb-init; do
  data=$scratch/data-$entry
  mkdir -p "$data"
  cp "$target" "$data/target"
  : >"$data/target.signals"
  : >"$data/target.orphan"
  name=procwatchdog-test-$$-$entry
  containers+=("$name")
  case $entry in
    procwatchdog) command=(/procwatchdog /data/target) ;;
    tini) command=(/tini -- /data/target) ;;
    dumb-init) command=(/dumb-init /data/target) ;;
  esac
  podman run -d --name "$name" --runtime runc --ulimit nofile=1024:1024 --ulimit nproc=4096:4096 --network none \
    -v "$data:/data" "$image" "${command[@]}" >/dev/null
  await test -s "$data/target.log" || fail "$entry: the program never started"
  podman kill -s HUP "$name" >/dev/null
  await logged "$data" 1 && row[$entry,hup]=passed || row[$entry,hup]="not passed"
  sleep 0.5
  running "$name" && row[$entry,hup]+=", runs on" || row[$entry,hup]+=", ended"
  if [ "$entry" = procwatchdog ]; then
    # Killed from outside, as "podman exec C kill PID" would.
    for _ in 1 2 3; do
      before=$(starts "$data")
      program=$(processes "$name" | awk '$2 != "Z" && $3 == "/data/target" { print $1; exit }')
      [ -n "$program" ] && kill -KILL "$program"
      await started_since "$data" "$before" || break
    done
    [ "$(starts "$data")" -eq 4 ] && row[$entry,relaunch]="3 of 3" || row[$entry,relaunch]="$(($(starts "$data") - 1)) of 3"
    sleep 0.5
    row[$entry,zombies]=$(zombies "$name")
  else
    row[$entry,relaunch]="none (ends)"
    row[$entry,zombies]="n/a"
  fi
  start=$(now)
  podman stop "$name" >/dev/null
  row[$entry,stop]=$(printf '%.2f s' "$(echo "$(now) - $start" | bc)")
  row[$entry,status]=$(podman inspect -f '{{.State.ExitCode}}' "$name")
  logged "$data" 15 && row[$entry,term]=yes || row[$entry,term]=no
done
# Each in a container of its own: a stop as an image's own signal, a program with children, a
# sandbox whose filter refuses pidfds or ppoll with EPERM (as an older or a strict seccomp
# profile does), and a copy started into the container by hand, adopted once the watchdog's
# own has ended.
refusing() {  # refusing CALL...: a seccomp profile that refuses those calls with EPERM
  local names
  names=$(printf '"%s",' "$@")
  printf '{"defaultAction":"SCMP_ACT_ALLOW","syscalls":[{"names":[%s],"action":"SCMP_ACT_ERRNO","errnoRet":1}]}\n' \
    "${names%,}" >"$scratch/no-$1.json"
  echo "$scratch/no-$1.json"
}
# The processes the container's first one started, by their ids here.
children_of_first() {
  local first
  first=$(podman inspect -f '{{.State.Pid}}' "$1")
  cat "/proc/$first/task/$first/children"
}
# run_alone ENTRY CASE PODMAN-OPTIONS...: starts the program with the case's markers, stops the
# container, and sets row[ENTRY,CASE] to the stop's time and status and how many processes
# logged SIGTERM.
run_alone() {
  local entry=$1 case=$2 data name start
  shift 2
  data=$scratch/$case-$entry
  mkdir -p "$data"
  cp "$target" "$data/target"
  : >"$data/target.signals"
  case $case in
    winch) echo 28 >"$data/target.endson" ;;
    family) : >"$data/target.family" ;;
  esac
  name=procwatchdog-test-$$-$case-$entry
  containers+=("$name")
  case $entry in
    procwatchdog) command=(/procwatchdog /data/target) ;;
    tini) command=(/tini -g -- /data/target) ;;
    dumb-init) command=(/dumb-init /data/target) ;;
  esac
  podman run -d --name "$name" --runtime runc --ulimit nofile=1024:1024 --ulimit nproc=4096:4096 --network none \
    "$@" -v "$data:/data" "$image" "${command[@]}" >/dev/null
  await test -s "$data/target.log" || fail "$entry, $case: the program never started"
  [ "$case" = family ] && { await family_runs "$name" || fail "$entry: the program's children never ran"; }
  sleep 1
  case $case in
    no-pidfd | no-ppoll | no-clone3)
      { [ "$(starts "$data")" -eq 1 ] && running "$name"; } || fail "$entry, $case: the program was not kept running" ;;
    adopted)
      podman exec -d "$name" /data/target >/dev/null
      await eval '[ "$(starts "$data")" -eq 2 ]' || fail "$entry: the copy started by hand never ran"
      kill -KILL "$(children_of_first "$name")"
      await eval '[ -z "$(children_of_first "$name")" ]' || fail "$entry: the watchdog's own copy was not reaped"
      sleep 0.5
      [ "$(starts "$data")" -eq 2 ] || fail "$entry: the copy started by hand was not adopted" ;;
  esac
  start=$(now)
  podman stop "$name" >/dev/null
  row[$entry,$case]="$(printf '%.2f s' "$(echo "$(now) - $start" | bc)"), $(podman inspect -f '{{.State.ExitCode}}' "$name")"
  [ "$case" = family ] && row[$entry,$case]+=", $(grep -cx 15 "$data/target.signals") of 3 told"
  return 0
}
for entry in procwatchdog tini dumb-init; do
  run_alone "$entry" winch --stop-signal SIGWINCH
  run_alone "$entry" family
done
run_alone procwatchdog no-pidfd --security-opt "seccomp=$(refusing pidfd_open pidfd_send_signal)"
run_alone procwatchdog no-ppoll --security-opt "seccomp=$(refusing ppoll)"
# As the profiles of engines from before clone3 existed refuse it; the C library's posix_spawn
# falls back to clone only on ENOSYS.
run_alone procwatchdog no-clone3 --security-opt "seccomp=$(refusing clone3)"
run_alone procwatchdog adopted
for case in no-pidfd no-ppoll no-clone3 adopted; do row[tini,$case]="n/a" row[dumb-init,$case]="n/a"; done

# At a terminal (podman run -it, in a tmux pane): Ctrl+C reaches the program once, and ends it
# and the watchdog.
data=$scratch/terminal
mkdir -p "$data"
cp "$target" "$data/target"
: >"$data/target.signals"
name=procwatchdog-test-$$-terminal
containers+=("$name")
pane=procwatchdog-test-$$
tmux new-session -d -s "$pane" "podman run -it --name $name --runtime runc --ulimit nofile=1024:1024 \
  --ulimit nproc=4096:4096 --network none -v $data:/data $image /procwatchdog /data/target; sleep 60"
await test -s "$data/target.log" || fail "at a terminal: the program never started"
sleep 0.5
tmux send-keys -t "$pane" C-c
await eval '[ "$(podman inspect -f "{{.State.Running}}" "$name")" = false ]' || true
row[procwatchdog,terminal]="$(podman inspect -f '{{.State.ExitCode}}' "$name"), $(grep -cx 2 "$data/target.signals") SIGINT, $(starts "$data") start"
tmux kill-session -t "$pane" 2>/dev/null || true
row[tini,terminal]="n/a" row[dumb-init,terminal]="n/a"

printf '| %-40s | %-10s | %-10s | %-10s |\n' "In podman with runc, entry point:" procwatchdog tini dumb-init
printf '|%s|------------|------------|------------|\n' "$(printf -- '-%.0s' $(seq 42))"
for measure in "stop:podman stop (SIGTERM, SIGKILL after 10 s)" "status:exit status after the stop" \
  "term:program got SIGTERM" "hup:podman kill -s HUP (the program catches it)" "relaunch:program killed from outside: started again" \
  "zombies:zombies left (the program leaves orphans)" "winch:stop signal SIGWINCH, program ends 0: time, status" \
  "family:program with 2 children (tini -g): stop" "no-pidfd:pidfd_open refused (EPERM): stop" \
  "no-ppoll:ppoll refused (EPERM): stop" "no-clone3:clone3 refused (EPERM): stop" "adopted:copy from podman exec adopted: stop" \
  "terminal:podman run -it, Ctrl+C: status"; do
  key=${measure%%:*}
  printf '| %-40s | %-10s | %-10s | %-10s |\n' "${measure#*:}" "${row[procwatchdog,$key]}" "${row[tini,$key]}" \
    "${row[dumb-init,$key]}"
done

[ "${row[procwatchdog,status]}" = 7 ] || fail "procwatchdog: the stop ended with ${row[procwatchdog,status]}, not the program's 7"
[ "${row[procwatchdog,term]}" = yes ] || fail "procwatchdog: the program never got SIGTERM"
[ "${row[procwatchdog,hup]}" = "passed, runs on" ] || fail "procwatchdog: SIGHUP ${row[procwatchdog,hup]}"
[ "${row[procwatchdog,relaunch]}" = "3 of 3" ] || fail "procwatchdog: started again ${row[procwatchdog,relaunch]}"
[ "${row[procwatchdog,zombies]}" = 0 ] || fail "procwatchdog: ${row[procwatchdog,zombies]} zombies"
[[ ${row[procwatchdog,winch]} == *", 0" ]] || fail "procwatchdog: the image's stop signal ended with ${row[procwatchdog,winch]}"
[[ ${row[procwatchdog,family]} == *", 7, 3 of 3 told" ]] || fail "procwatchdog: a program with children: ${row[procwatchdog,family]}"
[[ ${row[procwatchdog,no-pidfd]} == *", 7" ]] || fail "procwatchdog: without pidfds the stop ended with ${row[procwatchdog,no-pidfd]}"
[[ ${row[procwatchdog,no-ppoll]} == *", 7" ]] || fail "procwatchdog: without ppoll the stop ended with ${row[procwatchdog,no-ppoll]}"
[[ ${row[procwatchdog,no-clone3]} == *", 7" ]] || fail "procwatchdog: without clone3 the stop ended with ${row[procwatchdog,no-clone3]}"
# Not its child, the copy's own status cannot be read: 128 + SIGTERM, as the stop asks.
[[ ${row[procwatchdog,adopted]} == *", 143" ]] || fail "procwatchdog: the adopted copy's stop ended with ${row[procwatchdog,adopted]}"
[ "${row[procwatchdog,terminal]}" = "7, 1 SIGINT, 1 start" ] || fail "procwatchdog: Ctrl+C at a terminal: ${row[procwatchdog,terminal]}"
# The manual page's container recipes, as written.
source tests/system/recipes.sh
RECIPE_TARGET=$target recipes_in_a_container "$watchdog" || fail "the container recipes do not run as written"
echo "container: $((13 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
