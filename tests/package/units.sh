#!/usr/bin/env bash
# The packages' units under a running systemd: boots this machine's own system in a throwaway
# container (systemd-nspawn on an overlay whose changes live in memory, no network but its own
# loopback), installs the packages there and runs in_container.sh, which starts the units the
# way the timer and an administrator do.
#   tests/package/units.sh BUILD_DIR
# BUILD_DIR holds tools/standin/kiv_product_standin; build/packages/ the packages
# (scripts/package). Needs root and systemd-nspawn; where either is missing, or the machine
# cannot boot a container, it says so and skips.
set -uo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build tree}" && pwd)

skip() {
  echo "units test: skipped, $*"
  exit 0
}
[[ $(id -u) -eq 0 ]] || skip "it boots a container and needs root"
command -v systemd-nspawn > /dev/null || skip "no systemd-nspawn (package systemd-container)"
ls "$project"/build/packages/kiv-update_*.deb "$project"/build/packages/kiv-update-server_*.deb \
  > /dev/null || { echo "units test: no packages in build/packages (scripts/package)" >&2; exit 1; }

work=$(mktemp -d -t kiv-units.XXXXXX)
nspawn_pid=
cleanup() {
  if [[ -n "$nspawn_pid" ]]; then
    # nspawn shuts the container down on SIGTERM.
    kill "$nspawn_pid" 2> /dev/null
    wait "$nspawn_pid" 2> /dev/null
  fi
  umount "$work/root" 2> /dev/null
  umount "$work/changes" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/changes" "$work/root"
mount -t tmpfs -o size=4g kiv-units "$work/changes" &&
  mkdir "$work/changes/upper" "$work/changes/work" &&
  mount -t overlay kiv-units -o "lowerdir=/,upperdir=$work/changes/upper,workdir=$work/changes/work" \
    "$work/root" || skip "cannot lay an overlay over /"

# The project and the build tree at their own paths: the overlay holds only the root file
# system, and nspawn gives the container a /tmp of its own, where a checkout may well live.
binds=(--bind-ro="$project")
[[ "$build/" == "$project/"* ]] || binds+=(--bind-ro="$build")
# The container's own journal, and no registration with a host systemd (there may be none).
systemd-nspawn --directory="$work/root" --machine=kiv-units --private-network "${binds[@]}" \
  --register=no --keep-unit --link-journal=no --console=passive --boot \
  > "$work/nspawn.log" 2>&1 &
nspawn_pid=$!

leader=
for ((i = 0; i < 300; i++)); do
  kill -0 "$nspawn_pid" 2> /dev/null || break
  leader=$(pgrep -P "$nspawn_pid" -x systemd)
  if [[ -n "$leader" ]]; then
    state=$(nsenter -t "$leader" -a systemctl is-system-running 2> /dev/null)
    [[ "$state" == running || "$state" == degraded ]] && break
  fi
  sleep 0.1
done
[[ "$state" == running || "$state" == degraded ]] ||
  skip "the container did not boot: $(tail -n 5 "$work/nspawn.log")"
echo "container booted (systemd: $state)"

nsenter -t "$leader" -a -- bash "$project/tests/package/in_container.sh" "$build"
