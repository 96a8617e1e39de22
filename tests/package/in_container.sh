#!/usr/bin/env bash
# Runs inside units.sh's throwaway container, under its systemd: installs the packages onto a
# laid-out deployment, then starts the server's unit and the updater's unit as an administrator
# and the timer do, with their sandboxing, and checks the journal and the files.
#   in_container.sh BUILD_DIR
set -uo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build tree}

# shellcheck source=../../scripts/lib/sandbox.sh
source "$project/scripts/lib/sandbox.sh"
# shellcheck source=../e2e/scenarios.sh
source "$project/tests/e2e/scenarios.sh"
# shellcheck source=deployment.sh
source "$project/tests/package/deployment.sh"

# fail comes with scenarios.sh.
failures=0

work=$(mktemp -d -t kiv-units.XXXXXX)

# journal_of UNIT [FIELD=VALUE...]: the lines of the unit's latest run.
journal_of() {
  local unit=$1 invocation
  shift
  journalctl --sync
  invocation=$(systemctl show -p InvocationID --value "$unit")
  journalctl --no-pager -o cat "_SYSTEMD_INVOCATION_ID=$invocation" "$@"
}

# run_update NAME: one run of kiv-update.service, as the timer starts it; its console (the
# lines of kiv_update itself) in logs/update.NAME.log.
run_update() {
  SANDBOX_UPDATE_LOG="$SANDBOX/logs/update.$1.log"
  systemctl start kiv-update.service || fail "run $1: systemctl start kiv-update.service failed"
  [[ "$(systemctl show -p Result --value kiv-update.service)" == success ]] ||
    fail "run $1: the unit did not end with success"
  journal_of kiv-update.service SYSLOG_IDENTIFIER=kiv_update > "$SANDBOX_UPDATE_LOG"
}

# Build machines and container images often forbid packages to start services (policy-rc.d);
# this container plays a booted machine, where they do.
rm -f /usr/sbin/policy-rc.d

# The server's package first: its programs make the deployment that the updater's package
# then finds.
echo "== installing onto a deployment"
install_packages "$project"/build/packages/kiv-update-server_*.deb || exit 1
deployment_init "$work" "$build/tools/standin/kiv_product_standin" || { fail "no deployment"; exit 1; }
install_packages "$project"/build/packages/kiv-update_*.deb || exit 1
[[ "$(systemctl is-enabled kiv-update.timer)" == enabled && "$(systemctl is-active kiv-update.timer)" == active ]] ||
  fail "the timer is not enabled and started although $settings is there"
[[ "$(systemctl is-enabled kiv-update-server.service)" == disabled && "$(systemctl is-active kiv-update-server.service)" == inactive ]] ||
  fail "the server's unit was enabled or started on installation"
# With the manual pages installed and man-db there to find them, not a word.
systemd-analyze verify /lib/systemd/system/kiv-update.service /lib/systemd/system/kiv-update.timer \
  /lib/systemd/system/kiv-update-server.service > "$work/verify.log" 2>&1
[[ $? -eq 0 && ! -s "$work/verify.log" ]] || fail "systemd-analyze verify: $(cat "$work/verify.log")"
systemctl list-timers --all --no-pager kiv-update.timer
systemctl show -p TimersCalendar -p RandomizedDelayUSec -p Persistent kiv-update.timer
systemd-analyze security --no-pager kiv-update.service kiv-update-server.service | tail -n 3

echo "== the server's unit"
deployment_server_config "$work"
# A configuration that the server cannot use fails the start itself (the unit waits for the
# server's readiness), with the reason in the journal.
install -d -o "$server_user" -g "$server_user" -m 700 "$server_etc/no-certificates"
for case in missing group-readable no-certificates; do
  rm -f "$server_etc/server.ini"
  case $case in
    group-readable) install_server_ini 640; reason="$server_etc/server.ini" ;;
    no-certificates)
      sed "s|^certificates=.*|certificates=$server_etc/no-certificates|" "$DEPLOYMENT_SERVER_INI" \
        > "$work/no-certificates.ini"
      install -o "$server_user" -g "$server_user" -m 600 "$work/no-certificates.ini" "$server_etc/server.ini"
      reason="$server_etc/no-certificates must hold" ;;
    *) reason="$server_etc/server.ini" ;;
  esac
  systemctl reset-failed kiv-update-server.service 2> /dev/null
  systemctl start kiv-update-server.service 2> /dev/null &&
    fail "$case configuration: systemctl start kiv-update-server.service succeeded"
  systemctl is-failed --quiet kiv-update-server.service || fail "$case configuration: the server's unit did not fail"
  journal_of kiv-update-server.service | grep -q -F "$reason" ||
    fail "$case configuration: the journal does not name $reason"
done
install_server_ini 600
systemctl reset-failed kiv-update-server.service 2> /dev/null
# Started means ready: both ports listen by the time systemctl returns.
systemctl start kiv-update-server.service || fail "systemctl start kiv-update-server.service failed"
journal_of kiv-update-server.service | grep -q "FILE SERVER: listening on" ||
  fail "the server's unit was started before both ports listened"
for port in "$SANDBOX_GATEWAY_PORT" "$SANDBOX_FILE_PORT"; do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null || fail "nothing listens on port $port once started"
done
systemctl is-active --quiet kiv-update-server.service || fail "the server's unit is not running"
systemctl show -p LimitNOFILE -p MemoryMax -p TasksMax -p WatchdogUSec kiv-update-server.service

echo "== the product: its bus name, its service, its windows on a display"
cat > /etc/dbus-1/system.d/kiv-units-test.conf <<'XML'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root">
    <allow own="com.kiv.ServiceControl"/>
    <allow send_destination="com.kiv.ServiceControl"/>
  </policy>
</busconfig>
XML
systemctl reload dbus
printf '[Service]\nExecStart=/bin/sleep infinity\n' > /etc/systemd/system/KivService.service
systemctl daemon-reload
systemctl start KivService.service
standin_env=()
if command -v Xvfb > /dev/null; then
  # Only the socket in /tmp/.X11-unix, so the updater reaches the display through its
  # private /tmp or not at all.
  systemd-run --quiet --unit=kiv-display Xvfb :7 -nolisten tcp -nolisten local -screen 0 640x480x24
  for ((i = 0; i < 100; i++)); do [[ -S /tmp/.X11-unix/X7 ]] && break; sleep 0.1; done
  standin_env=(--setenv=DISPLAY=:7)
  mkdir -p /etc/systemd/system/kiv-update.service.d
  printf '[Service]\nEnvironment=DISPLAY=:7\n' > /etc/systemd/system/kiv-update.service.d/display.conf
  systemctl daemon-reload
fi
systemd-run --quiet --unit=kiv-standin "${standin_env[@]}" --setenv=ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
  "$build/tools/standin/kiv_product_standin" --no-service-manager
for ((i = 0; i < 100; i++)); do
  journalctl --no-pager -o cat -u kiv-standin.service | grep -q "STANDIN: ready" && break
  sleep 0.1
done

echo "== bad settings: one line in the journal, nothing else"
expect_bad_settings_ignored "$work" run_update

echo "== a fresh install from the timer's unit"
STATUS_FILE=/var/lib/kiv-update/kiv_update.prom
RUN_STARTED=$(date +%s)
run_update fresh
RUN_ENDED=$(date +%s)
grep -q -x "Checking for updates... AVAILABLE, return code: -30" "$SANDBOX_UPDATE_LOG" ||
  fail "the fresh install did not find release 2"
expect_release2_in_place
expect_status last_run_timestamp_seconds=now last_run_code=0 installed_release=2 \
  last_success_timestamp_seconds=now last_install_timestamp_seconds=now
journalctl --no-pager -o cat -u kiv-standin.service > "$SANDBOX/logs/standin.log"
expect_standin "StopAService(0) -> true"
if [[ ${#standin_env[@]} -gt 0 ]]; then
  expect_standin "WM_DELETE_WINDOW to KIVTRAY \"Kivstor Client\""
fi
run_update again
grep -q -x "You are already updated!" "$SANDBOX_UPDATE_LOG" || fail "the second run updated again"

echo "== the server's watchdog: a loop that stops is restarted"
# A short watchdog for the test; a stopped process cannot ping it, and only SIGKILL ends it.
mkdir -p /etc/systemd/system/kiv-update-server.service.d
printf '[Service]\nWatchdogSec=2s\nTimeoutAbortSec=1s\n' > /etc/systemd/system/kiv-update-server.service.d/watchdog.conf
systemctl daemon-reload
systemctl restart kiv-update-server.service || fail "the server's unit did not restart"
sleep 5 # more than twice the watchdog's time: the pings keep it running
first=$(systemctl show -p MainPID --value kiv-update-server.service)
[[ "$(systemctl show -p NRestarts --value kiv-update-server.service)" == 0 && "$first" != 0 ]] ||
  fail "the server's unit was restarted although its loop ran"
kill -STOP "$first"
for ((i = 0; i < 200; i++)); do
  pid=$(systemctl show -p MainPID --value kiv-update-server.service)
  [[ "$pid" != 0 && "$pid" != "$first" ]] && systemctl is-active --quiet kiv-update-server.service && break
  sleep 0.1
done
[[ "$pid" != 0 && "$pid" != "$first" ]] || fail "the stopped server was not restarted by its watchdog"
journalctl --no-pager -u kiv-update-server.service | grep -q -i "watchdog timeout" ||
  fail "the journal does not tell of the watchdog"
rm -r /etc/systemd/system/kiv-update-server.service.d
systemctl daemon-reload

echo "== a release of 64 MiB: the journal keeps every step line at its priority"
mkdir -p "$release_folder/release3"
head -c 64M /dev/urandom > "$release_folder/release3/big.bin"
sandbox_republish 3 release3/big.bin=_PROGRAM_FOLDER/big.bin
RUN_STARTED=$(date +%s)
run_update big
RUN_ENDED=$(date +%s)
cmp -s "$release_folder/release3/big.bin" "$program/big.bin" || fail "release 3's big.bin is not in place"
expect_status last_run_timestamp_seconds=now last_run_code=0 installed_release=3 \
  last_success_timestamp_seconds=now last_install_timestamp_seconds=now
journal_of kiv-update.service SYSLOG_IDENTIFIER=kiv_update -p info..info > "$work/info.log"
journal_of kiv-update.service SYSLOG_IDENTIFIER=kiv_update -p warning..warning > "$work/warning.log"
for line in "Checking for updates... AVAILABLE, return code: 0" "Downloading updates..." \
  "[0] SUCCEEDED (whole file, 67108864 bytes fetched)" "Stopping service..." "Updating files..." \
  "Copying file .///big.bin ... SUCCESSFULLY" "Restarting service..."; do
  grep -q -x -F -- "$line" "$work/info.log" || fail "the journal has no line \"$line\" at priority info"
done
grep -q "^Downloading release3/big.bin and putting it into ./tmp... " "$work/info.log" ||
  fail "the journal has no download line for big.bin at priority info"
grep -q -x -F "WARNING: Releases are not verified: no release key in $data/certificates/release-keys" \
  "$work/warning.log" || fail "the journal has no warning that releases are not verified"
debug_lines=$(journal_of kiv-update.service SYSLOG_IDENTIFIER=kiv_update -p debug..debug | wc -l)
((debug_lines == 0)) || fail "$debug_lines debug lines in the journal without the drop-in"
! grep -q -E '^[0-9:]{8} \[DEBUG\] ' "$work/info.log" ||
  fail "debug lines at priority info: $(grep -c -E '^[0-9:]{8} \[DEBUG\] ' "$work/info.log")"
echo "  the run's journal, none at debug:"
sed 's/^/    warning: /' "$work/warning.log"
sed 's/^/    info:    /' "$work/info.log"

echo "== the drop-in that brings the debug lines back"
mkdir -p /etc/systemd/system/kiv-update.service.d
printf '[Service]\nLogLevelMax=debug\n' > /etc/systemd/system/kiv-update.service.d/debug.conf
systemctl daemon-reload
# journald reports lines it suppressed only with the unit's first line after its 30 s window:
# this run starts after the window of the 64 MiB run.
wait_seconds=$((RUN_STARTED + 31 - $(date +%s)))
((wait_seconds <= 0)) || sleep "$wait_seconds"
run_update debug
grep -q -x "You are already updated!" "$SANDBOX_UPDATE_LOG" || fail "the run with debug lines updated again"
journal_of kiv-update.service SYSLOG_IDENTIFIER=kiv_update -p debug..debug > "$work/debug.log"
grep -q -E '^[0-9:]{8} \[DEBUG\] ' "$work/debug.log" || fail "no debug line in the journal with the drop-in"
! grep -q -v -E '^[0-9:]{8} \[DEBUG\] ' "$work/debug.log" ||
  fail "other lines at priority debug: $(grep -v -E '^[0-9:]{8} \[DEBUG\] ' "$work/debug.log" | head -n 3)"
rm /etc/systemd/system/kiv-update.service.d/debug.conf
systemctl daemon-reload
journalctl --sync
journalctl --no-pager -b -o cat | grep "^Suppressed" > "$work/suppressed.log" &&
  fail "journald suppressed lines: $(head -n 3 "$work/suppressed.log")"

if ((failures > 0)); then
  echo "--- the updater's journal:"
  journalctl --no-pager -o cat -u kiv-update.service | tail -n 80
  echo "--- the server's journal:"
  journalctl --no-pager -o cat -u kiv-update-server.service | tail -n 30
  echo "--- the stand-in's journal:"
  journalctl --no-pager -o cat -u kiv-standin.service | tail -n 30
  exit 1
fi
echo "units test passed"
