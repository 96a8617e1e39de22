#!/usr/bin/env bash
# Builds the Debian packages, installs them into this machine, checks what they put where and
# their units, runs a fresh install with the installed kiv_update against the installed
# kiv_update_server on 127.0.0.1, then purges both and checks what is left.
#   tests/package/run.sh BUILD_DIR
# BUILD_DIR is a build tree holding tools/standin/kiv_product_standin, which plays the product
# (no package ships it). Needs root: it installs packages, so it is meant for a throwaway
# machine, and refuses to run where either package is installed already.
#
# The updater's paths are the unit's own (/etc/xdg/Kivmora, /opt/kivstor): the test runs in a
# private mount namespace with fresh folders mounted over /etc/xdg, /opt and /srv, so the
# machine's own files there are neither read nor touched.
set -uo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build tree}" && pwd)

if [[ -z "${KIV_PACKAGE_TEST_NAMESPACE:-}" ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "package test: skipped, it installs packages and needs root"
    exit 0
  fi
  for p in kiv-update kiv-update-server; do
    if dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q -v "not-installed"; then
      echo "package test: $p is installed on this machine; the test would purge it" >&2
      exit 1
    fi
  done
  KIV_PACKAGE_TEST_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

# shellcheck source=../../scripts/lib/sandbox.sh
source "$project/scripts/lib/sandbox.sh"
# RELEASE2 and the checks of what the product saw.
# shellcheck source=../e2e/scenarios.sh
source "$project/tests/e2e/scenarios.sh"
# shellcheck source=deployment.sh
source "$project/tests/package/deployment.sh"

# fail comes with scenarios.sh.
failures=0

check() {
  local what=$1
  shift
  "$@" || fail "$what"
}

work=$(mktemp -d -t kiv-package.XXXXXX)
user_existed=false
getent passwd "$server_user" > /dev/null && user_existed=true
cleanup() {
  sandbox_stop
  apt-get purge -y -q kiv-update kiv-update-server > /dev/null 2>&1
  rm -rf "$server_etc"
  $user_existed || deluser --system --quiet "$server_user" > /dev/null 2>&1
  if ((failures == 0)); then rm -rf "$work"; else echo "--- the test's files stay in $work"; fi
}
trap cleanup EXIT

# Fresh, empty folders over the updater's and the release's places, in this namespace only.
mkdir -p /etc/xdg
for dir in /etc/xdg /opt /srv; do
  mount -t tmpfs -o mode=755 kiv-package-test "$dir" || { fail "cannot mount over $dir"; exit 1; }
done

echo "== building the packages"
started=$(date +%s)
"$project/scripts/package" > "$work/package.log" 2>&1 || {
  tail -n 60 "$work/package.log"
  fail "scripts/package failed"
  exit 1
}
echo "built and checked in $(($(date +%s) - started)) s"
client_deb=$(ls "$project"/build/packages/kiv-update_*.deb)
server_deb=$(ls "$project"/build/packages/kiv-update-server_*.deb)

echo "== installing without settings: the timer stays off"
install_packages "$client_deb" "$server_deb" || exit 1
check "the timer was enabled without a settings file" test ! -e "$enabled_link"

echo "== the installed files"
for file in /usr/lib/kiv-update/kiv_update /usr/bin/kiv_update_server /usr/bin/kiv_release \
  /usr/bin/make-certs; do
  check "$file is not an installed program" test -x "$file"
done
for unit in kiv-update.service kiv-update.timer kiv-update-server.service; do
  check "no unit $unit" test -f "/lib/systemd/system/$unit"
done
check "kiv_update is on the PATH" test ! -e /usr/bin/kiv_update
for doc in kiv-update kiv-update-server; do
  check "no README.Debian in $doc" test -f "/usr/share/doc/$doc/README.Debian"
done
dpkg -L kiv-update kiv-update-server > "$work/files"
! grep -q standin "$work/files" || fail "a package ships the stand-in: $(grep standin "$work/files")"
check "no folder $server_etc" test -d "$server_etc"
IFS=: read -r _ _ _ _ _ home shell < <(getent passwd "$server_user")
[[ "$home" == /nonexistent && "$shell" == */nologin ]] ||
  fail "user $server_user: home $home, shell $shell"
# Each page where its section says, and one that man renders without a word on its own.
for page in man8/kiv_update.8 man8/kiv_update_server.8 man1/kiv_release.1 man1/make-certs.1; do
  if [[ ! -f "/usr/share/man/$page.gz" ]]; then
    fail "no manual page $page"
    continue
  fi
  MANWIDTH=80 man -l "/usr/share/man/$page.gz" > "$work/page" 2> "$work/page.err"
  status=$?
  [[ $status -eq 0 && ! -s "$work/page.err" ]] && grep -q "^NAME" "$work/page" ||
    fail "man -l $page: status $status, $(head -n 5 "$work/page.err")"
done

echo "== the units"
systemd-analyze verify /lib/systemd/system/kiv-update.service \
  /lib/systemd/system/kiv-update.timer /lib/systemd/system/kiv-update-server.service \
  > "$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
# Every warning counts, not only the exit status.
[[ ! -s "$work/verify.log" ]] || { cat "$work/verify.log"; fail "systemd-analyze verify warned"; }
calendar=$(systemd-analyze calendar "$(sed -n 's/^OnCalendar=//p' /lib/systemd/system/kiv-update.timer)")
echo "$calendar" | sed -n 's/^ *\(Normalized form\|Next elapse\):/  &/p'
grep -q "Normalized form: \*-\*-\* 00:00:00" <<< "$calendar" || fail "the timer is not daily: $calendar"
# The exposure score of each unit: lower is safer, 10 is no sandbox at all. A unit that loses
# its sandboxing crosses the bound.
for bound in kiv-update.service=2.0 kiv-update-server.service=1.5; do
  unit=${bound%=*}
  score=$(systemd-analyze security --offline=true "/lib/systemd/system/$unit" 2> /dev/null |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
  echo "  $unit: exposure $score"
  [[ -n "$score" ]] && awk -v s="$score" -v b="${bound#*=}" 'BEGIN { exit !(s <= b) }' ||
    fail "$unit: exposure \"$score\" above ${bound#*=}"
done

echo "== reinstalling with settings: the timer is enabled"
deployment_init "$work" "$build/tools/standin/kiv_product_standin" || { fail "no deployment"; exit 1; }
apt-get purge -y -q kiv-update > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "purge kiv-update"; }
install_packages "$client_deb" || exit 1
check "the timer was not enabled although $settings is there" test -L "$enabled_link"

echo "== the server as its service runs it"
deployment_server_config "$work"
# The service's user, without the unit's sandbox (no systemd manages this machine here).
as_server=(setpriv --reuid="$server_user" --regid="$server_user" --clear-groups --no-new-privs)

# A configuration the server cannot use ends it at once, with one line naming the file.
for case in missing group-readable; do
  rm -f "$server_etc/server.ini"
  [[ $case == missing ]] || install_server_ini 640
  timeout 20 "${as_server[@]}" /usr/bin/kiv_update_server "$server_etc/server.ini" > "$work/bad-server.log" 2>&1
  status=$?
  ((status != 0 && status != 124)) || fail "server with a $case configuration: status $status"
  grep -q -F "$server_etc/server.ini" "$work/bad-server.log" ||
    fail "server with a $case configuration does not name it: $(cat "$work/bad-server.log")"
done

install_server_ini 600
sandbox_start_product || { fail "the stand-in did not start"; exit 1; }
sandbox_spawn server "${as_server[@]}" /usr/bin/kiv_update_server "$server_etc/server.ini"
sandbox_wait_for server "FILE SERVER: listening on" || { fail "the server did not start"; exit 1; }

# update NAME: one run of the installed updater as its unit starts it: from the program
# folder, with the system settings file.
update() {
  SANDBOX_UPDATE_LOG="$SANDBOX/logs/update.$1.log"
  (cd "$program" && env -u XDG_CONFIG_DIRS timeout 300 /usr/lib/kiv-update/kiv_update) \
    > "$SANDBOX_UPDATE_LOG" 2>&1
  local status=$?
  ((status == 0)) || fail "kiv_update exited with status $status"
}

# What the unit's StateDirectory= makes: the folder of the packaged build's status file.
STATUS_FILE=/var/lib/kiv-update/kiv_update.prom
mkdir -p "$(dirname "$STATUS_FILE")"

echo "== bad settings: one line, nothing else"
expect_bad_settings_ignored "$work" update
! grep -q "GATEWAY: connection" "$SANDBOX/logs/server.log" || fail "bad settings: the gateway was contacted"

echo "== a fresh install with the installed programs"
RUN_STARTED=$(date +%s)
update fresh
RUN_ENDED=$(date +%s)
grep -q -x "Checking for updates... AVAILABLE, return code: -30" "$SANDBOX_UPDATE_LOG" ||
  fail "the fresh install did not find release 2"
expect_release2_in_place
expect_service_stopped_then_started
expect_status last_run_timestamp_seconds=now last_run_code=0 installed_release=2 \
  last_success_timestamp_seconds=now last_install_timestamp_seconds=now
update again
grep -q -x "You are already updated!" "$SANDBOX_UPDATE_LOG" || fail "the second run updated again"
sandbox_stop

echo "== purging both packages"
apt-get purge -y -q kiv-update kiv-update-server > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge"; }
while IFS= read -r path; do
  # Folders the packages share with the system stay; anything of their own must be gone.
  [[ "$path" == /. || -L "$path" ]] && continue
  [[ -d "$path" ]] && dpkg -S "$path" > /dev/null 2>&1 && continue
  [[ -e "$path" || -L "$path" ]] && [[ "$path" != "$server_etc" ]] && fail "left after purge: $path"
done < "$work/files"
check "the timer's link is left" test ! -e "$enabled_link"
check "the status file's folder is left" test ! -e "$(dirname "$STATUS_FILE")"
leftover=$(grep -r -l -s -e kiv-update /var/lib/systemd/deb-systemd-helper-enabled \
  /var/lib/systemd/deb-systemd-helper-masked)
[[ -z "$leftover" ]] || fail "deb-systemd-helper still records: $leftover"
# What the administrator wrote stays: the server's configuration and certificates.
[[ "$(cd "$server_etc" && find . | sort | tr '\n' ' ')" == ". ./certificates ./certificates/ca.crt ./certificates/fts.crt ./certificates/fts.key ./certificates/gateway.crt ./certificates/gateway.key ./server.ini " ]] ||
  fail "$server_etc holds more or less than the administrator wrote: $(cd "$server_etc" && find .)"
check "the purge took the product's files" test -f "$program/current.xml"

if ((failures > 0)); then
  echo "--- kiv_update's console:"
  cat "$SANDBOX"/logs/update.*.log 2> /dev/null
  echo "--- the server's log:"
  cat "$SANDBOX/logs/server.log" 2> /dev/null
  exit 1
fi
echo "package test passed"
