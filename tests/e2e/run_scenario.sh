#!/usr/bin/env bash
# Runs one end-to-end scenario of scenarios.sh in a fresh sandbox: kiv_update itself against
# kiv_update_server and kiv_product_standin on this machine.
#   run_scenario.sh NAME     with KIV_BIN_DIR and KIV_SOURCE_DIR set (ctest sets them)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib/sandbox.sh
source "$KIV_SOURCE_DIR/scripts/lib/sandbox.sh"
# shellcheck source=scenarios.sh
source "$here/scenarios.sh"

name=${1:?scenario name}
declare -F "scenario_$name" > /dev/null || { echo "no scenario $name" >&2; exit 2; }

dir=$(mktemp -d -t "kiv-e2e-$name.XXXXXX")
trap 'sandbox_stop; [[ $failures -eq 0 ]] && rm -rf "$dir"' EXIT
failures=0
sandbox_init "$dir" || exit 1

"scenario_$name"

if ((failures > 0)); then
  echo "--- kiv_update's console:"
  cat "$SANDBOX"/logs/update.*.log 2> /dev/null
  echo "--- the stand-in's log:"
  cat "$SANDBOX/logs/standin.log" 2> /dev/null
  echo "--- the sandbox stays in $dir"
  exit 1
fi
echo "scenario $name passed"
