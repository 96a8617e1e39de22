# End-to-end scenarios: each lays out a deployment in the sandbox, runs kiv_update and checks its
# console, the files and what the product saw. Sourced by run_scenario.sh.

# The update set of release 2: one file for each folder prefix, one of them nested deeper.
RELEASE2=(
  release2/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  release2/a/b/name.dll=_PROGRAM_FOLDER/name.dll
  release2/db/catalog.db=_DATABASE_FOLDER/catalog.db
  release2/certs/partner.kpem=_CERTIFICATE_FOLDER/partner.kpem
)

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# expect_line TEXT: kiv_update's last console holds TEXT as a whole line.
expect_line() {
  grep -q -x -F -- "$1" "$SANDBOX_UPDATE_LOG" || fail "no console line \"$1\""
}

expect_no_line() {
  ! grep -q -x -F -- "$1" "$SANDBOX_UPDATE_LOG" || fail "unexpected console line \"$1\""
}

# expect_console_text TEXT: somewhere in the console, also inside a line.
expect_console_text() {
  grep -q -F -- "$1" "$SANDBOX_UPDATE_LOG" || fail "the console does not show \"$1\""
}

expect_standin() {
  grep -q -F -- "$1" "$SANDBOX/logs/standin.log" || fail "the stand-in did not log \"$1\""
}

expect_no_standin() {
  ! grep -q -F -- "$1" "$SANDBOX/logs/standin.log" || fail "the stand-in logged \"$1\""
}

# expect_content PATH TEXT: the file holds exactly the line TEXT.
expect_content() {
  [[ -f "$1" && "$(cat "$1")" == "$2" ]] || fail "$1 does not hold \"$2\" (it holds \"$(cat "$1" 2>&1)\")"
}

expect_same_file() {
  cmp -s "$1" "$2" || fail "$1 differs from $2"
}

expect_missing() {
  [[ ! -e "$1" ]] || fail "$1 exists"
}

# Runs kiv_update, which always ends with status 0.
update() {
  sandbox_update > /dev/null
  local status=$?
  ((status == 0)) || fail "kiv_update exited with status $status"
}

# kill_update_at FUNCTION [SKIP]: runs kiv_update under the debugger and kills it (SIGKILL, no
# chance to clean up) the (SKIP+1)th time it enters FUNCTION, as a power cut or an impatient
# administrator might at any instant.
kill_update_at() {
  local function=$1 skip=${2:-0}
  sandbox_update env ASAN_OPTIONS=detect_leaks=0 gdb -q -batch -ex "break $function" \
    -ex "ignore 1 $skip" -ex run -ex kill --args > /dev/null
  grep -q -E "(^|hit )Breakpoint 1, " "$SANDBOX_UPDATE_LOG" || fail "kiv_update was not stopped in $function"
}

# update_killed_at FUNCTION [SKIP]: kill_update_at, before the run got to the service start.
update_killed_at() {
  kill_update_at "$@"
  ! grep -q "^Restarting service...$" "$SANDBOX_UPDATE_LOG" ||
    fail "kiv_update got to the service start before it was killed"
}

# Nothing of an installation's own is left: no set-aside "~" file, no temporary copy, no
# partial download, no journal.
expect_no_leftovers() {
  local left
  left=$(find "$SANDBOX/program" "$SANDBOX_DATA" -mindepth 1 \( -name '*~' -o -name '.*' -o \
    -name kiv_update.journal \) -print)
  [[ -z "$left" ]] || fail "left behind: $left"
}

# The service runs: its last stop or start left the unit active, and it has not failed since.
expect_service_running() {
  local last
  last=$(grep -E "StopAService|StartAService|; unit failed" "$SANDBOX/logs/standin.log" | tail -n 1)
  [[ "$last" == *"unit active"* ]] || fail "the service is not running; last: $last"
}

# Every file of RELEASE2 in its place, the downloads gone, release 2's guiding file installed.
expect_release2_installed() {
  local pair
  for pair in "${RELEASE2[@]}"; do
    expect_content "$(sandbox_destination "${pair#*=}")" "${pair%%=*} of release 2"
    expect_missing "$SANDBOX/program/tmp/$(basename "${pair%%=*}")"
  done
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release/updates/current.xml"
  expect_missing "$SANDBOX/program/tmp/current.xml"
}

expect_service_stopped_then_started() {
  expect_standin "StopAService(0) -> true"
  expect_standin "StartAService(0); unit active"
  if [[ -n "${DISPLAY:-}" ]]; then
    expect_standin "WM_DELETE_WINDOW to KIVTRAY \"Kivstor Client\""
    expect_standin "_KIV_MESSAGE 0x04d4 0 0 to KIVTRAY \"Kivstor Client\""
  fi
}

# The usual starting point: release 1 installed, release 2 published.
release1_installed_release2_published() {
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_publish 2 "${RELEASE2[@]}"
}

scenario_fresh_install() {
  sandbox_publish 2 "${RELEASE2[@]}"
  sandbox_start || return
  update
  expect_line "Checking for updates... AVAILABLE, return code: -30"
  expect_line "Downloading updates..."
  expect_console_text "Downloading release2/a/b/name.dll and putting it into ./tmp... "
  expect_line "Stopping service..."
  expect_line "Updating files..."
  expect_line "Copying file .///bin/kiv_client ... SUCCESSFULLY"
  expect_line "Copying file $SANDBOX_DATA/datasources//catalog.db ... SUCCESSFULLY"
  expect_line "Restarting service..."
  expect_no_line "Renaming file .///bin/kiv_client ... SUCCESSFULLY"
  expect_release2_installed
  expect_service_stopped_then_started
}

scenario_newer_release() {
  release1_installed_release2_published
  sandbox_start || return
  update
  expect_line "Checking for updates... AVAILABLE, return code: 0"
  expect_line "Renaming file .///bin/kiv_client ... SUCCESSFULLY"
  expect_line "Removing temporary renamed file ... SUCCESSFULLY"
  expect_missing "$SANDBOX/program/bin/kiv_client~"
  expect_release2_installed
  expect_service_stopped_then_started
}

scenario_equal_release() {
  sandbox_install 2 release2/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_publish 2 "${RELEASE2[@]}"
  sandbox_start || return
  update
  expect_line "Checking for updates... AVAILABLE, return code: 0"
  expect_line "You are already updated!"
  expect_no_line "Downloading updates..."
  # The downloaded copy became the installed one.
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release/updates/current.xml"
  expect_missing "$SANDBOX/program/tmp/current.xml"
  expect_no_standin "StopAService"
}

scenario_older_release() {
  sandbox_install 3 release3/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  cp "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
  sandbox_publish 2 "${RELEASE2[@]}"
  sandbox_start || return
  update
  expect_line "Checking for updates... AVAILABLE, return code: 0"
  expect_line "You are already updated!"
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
  expect_content "$SANDBOX/program/bin/kiv_client" "release3/bin/kiv_client of release 3"
  # The server's copy stays where the check put it.
  expect_same_file "$SANDBOX/program/tmp/current.xml" "$SANDBOX/release/updates/current.xml"
  expect_no_standin "StopAService"
}

scenario_unreachable_gateway() {
  release1_installed_release2_published
  sandbox_start_product || return
  update
  expect_line "Checking for updates... NOT AVAILABLE, return code: -41"
  expect_no_line "Downloading updates..."
  expect_console_text "COMMUNICATOR ERROR: Error connecting to remote machine at Reconnection"
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_no_standin "StopAService"
}

scenario_missing_remote() {
  release1_installed_release2_published
  # Release 2 again, but its second entry lost its "remote".
  cat > "$SANDBOX/release/updates/current.xml" <<'XML'
<?xml version="1.0"?>
<UPV id="1" enc="0">2</UPV>
<file id="2" enc="0">
    <remote id="1" enc="0">release2/bin/kiv_client</remote>
    <local id="2" enc="0">_PROGRAM_FOLDER/bin/kiv_client</local>
</file>
<file id="3" enc="0">
    <local id="2" enc="0">_PROGRAM_FOLDER/name.dll</local>
</file>
<file id="4" enc="0">
    <remote id="1" enc="0">release2/db/catalog.db</remote>
    <local id="2" enc="0">_DATABASE_FOLDER/catalog.db</local>
</file>
XML
  sandbox_start || return
  update
  expect_line "Downloading updates..."
  expect_console_text "Downloading release2/bin/kiv_client and putting it into ./tmp... "
  expect_no_line "Stopping service..."
  ! grep -q -F "release2/db/catalog.db and putting" "$SANDBOX_UPDATE_LOG" ||
    fail "the entry after the one without \"remote\" was fetched"
  expect_content "$SANDBOX/program/tmp/kiv_client" "release2/bin/kiv_client of release 2"
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_no_standin "StopAService"
}

scenario_resume_after_failed_download() {
  release1_installed_release2_published
  mv "$SANDBOX/release/release2/db/catalog.db" "$SANDBOX/catalog.db"
  sandbox_start || return
  update
  expect_console_text "Downloading release2/db/catalog.db and putting it into ./tmp... "
  expect_console_text "[-55] FAILED"
  expect_no_line "Stopping service..."
  expect_content "$SANDBOX/program/tmp/kiv_client" "release2/bin/kiv_client of release 2"
  expect_missing "$SANDBOX/program/tmp/partner.kpem"

  mv "$SANDBOX/catalog.db" "$SANDBOX/release/release2/db/catalog.db"
  update
  # Each skip line completes its file's "Downloading ... " line.
  [[ $(grep -c -F "INFO: Requested file already downloaded, skipping" "$SANDBOX_UPDATE_LOG") -eq 2 ]] ||
    fail "the two files fetched by the first run were not skipped"
  expect_line "Restarting service..."
  expect_release2_installed
}

scenario_leftover_set_aside_file() {
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  echo "left over" > "$SANDBOX/program/bin/kiv_client~"
  sandbox_publish 2 "${RELEASE2[@]}"
  sandbox_start || return
  update
  expect_line "Renaming file .///bin/kiv_client ... ERROR"
  expect_line "ERROR: Error while updating files, error code -20"
  expect_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_content "$SANDBOX/program/bin/kiv_client~" "left over"
  expect_standin "StopAService(0) -> true"
  expect_service_running
}

# Release 1 installed with a database file, release 2 published, and a set-aside copy of that
# file left by an older failure: the installation of release 2 fails at its third entry and
# rolls back.
release2_installation_fails() {
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client \
    release1/db/catalog.db=_DATABASE_FOLDER/catalog.db
  echo "left over" > "$SANDBOX_DATA/datasources/catalog.db~"
  sandbox_publish 2 "${RELEASE2[@]}"
}

scenario_failed_installation_rolls_back() {
  release2_installation_fails
  cp "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
  sandbox_start || return
  update
  expect_line "Copying file .///name.dll ... SUCCESSFULLY"
  expect_line "Renaming file $SANDBOX_DATA/datasources//catalog.db ... ERROR"
  expect_line "Rolling back the installation..."
  expect_line "Removing new file .///name.dll ... SUCCESSFULLY"
  expect_line "Restoring file .///bin/kiv_client ... SUCCESSFULLY"
  expect_line "ERROR: Error while updating files, error code -20"
  expect_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_missing "$SANDBOX/program/name.dll"
  expect_content "$SANDBOX_DATA/datasources/catalog.db" "release1/db/catalog.db of release 1"
  expect_content "$SANDBOX_DATA/datasources/catalog.db~" "left over"
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
  expect_missing "$SANDBOX/program/kiv_update.journal"
  expect_missing "$SANDBOX/program/bin/kiv_client~"
  expect_service_running
}

# killed_then_updated FUNCTION SKIP RECOVERY_LINE: a run killed the (SKIP+1)th time it enters
# FUNCTION, with the service stopped and the installation part done; then a run that recovers
# with RECOVERY_LINE and completes the update.
killed_then_updated() {
  release1_installed_release2_published
  sandbox_start || return
  update_killed_at "$1" "$2"
  expect_standin "StopAService(0) -> true; unit inactive"
  [[ -f "$SANDBOX/program/kiv_update.journal" ]] || fail "the killed run left no journal"
  update
  expect_line "$3"
  expect_line "Restarting service..."
  expect_release2_installed
  expect_no_leftovers
  expect_service_running
}

scenario_killed_at_the_first_set_aside() {
  killed_then_updated DurableFile::Copy 0 \
    "INFO: The last installation was interrupted, rolling it back"
  expect_line "Restoring file .///bin/kiv_client ... SUCCESSFULLY"
  expect_line "Copying file .///bin/kiv_client ... SUCCESSFULLY"
}

scenario_killed_after_a_copy() {
  killed_then_updated Installation::PutInPlace 1 \
    "INFO: The last installation was interrupted, rolling it back"
  expect_line "Restoring file .///bin/kiv_client ... SUCCESSFULLY"
}

scenario_killed_after_the_last_copy() {
  killed_then_updated Installation::PutGuidingFileInPlace 0 \
    "INFO: The last installation was interrupted, rolling it back"
  expect_line "Removing new file $SANDBOX_DATA/certificates//partner.kpem ... SUCCESSFULLY"
  # The rolled-back release 1 is found older, and release 2 installed again.
  expect_line "Checking for updates... AVAILABLE, return code: 0"
  expect_line "Updating files..."
}

scenario_killed_before_the_service_start() {
  # Without a trial; with one, the service start is part of it (trial_killed_*).
  sandbox_setting health_seconds 0
  killed_then_updated KivUpdateController::RestartService 0 \
    "INFO: The last installation is complete but was not finished, finishing it"
  expect_line "You are already updated!"
}

scenario_disk_full_during_download() {
  release1_installed_release2_published
  # Larger than the 100 KiB the first run may write to any file.
  head -c 300000 /dev/urandom > "$SANDBOX/release/release2/db/catalog.db"
  sandbox_republish 2 "${RELEASE2[@]}"
  sandbox_start || return
  sandbox_update bash -c 'trap "" XFSZ; ulimit -f 100; exec "$@"' file-size-limit > /dev/null
  expect_console_text "Downloading release2/db/catalog.db and putting it into ./tmp... "
  expect_console_text "[-95] FAILED"
  expect_no_line "Stopping service..."
  expect_missing "$SANDBOX/program/tmp/catalog.db"
  [[ -z "$(find "$SANDBOX/program/tmp" -name '.*' -print)" ]] ||
    fail "a partial download stayed: $(ls -A "$SANDBOX/program/tmp")"

  update
  expect_console_text "Downloading release2/db/catalog.db and putting it into ./tmp... "
  expect_line "Restarting service..."
  expect_same_file "$SANDBOX_DATA/datasources/catalog.db" "$SANDBOX/release/release2/db/catalog.db"
  expect_no_leftovers
  expect_service_running
}

scenario_stop_refused() {
  release1_installed_release2_published
  sandbox_start --refuse-stop || return
  update
  expect_line "Stopping service..."
  expect_line "ERROR: Could not stop service, error code -1"
  expect_no_line "Updating files..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_content "$SANDBOX/program/tmp/kiv_client" "release2/bin/kiv_client of release 2"
  expect_no_standin "StartAService"
}

scenario_settings_readable_by_others() {
  release1_installed_release2_published
  chmod 644 "$SANDBOX_SETTINGS"
  sandbox_start || return
  update
  [[ $(wc -l < "$SANDBOX_UPDATE_LOG") -eq 1 ]] || fail "kiv_update wrote more than one line"
  expect_line "ERROR: settings file $SANDBOX_SETTINGS is readable by group or others; it holds secrets, so it must be readable by its owner only (chmod 600)"
  grep -q -F "$SANDBOX_PASSWORD" "$SANDBOX_UPDATE_LOG" && fail "the console shows the password"
  expect_missing "$SANDBOX/program/tmp/current.xml"
  expect_no_standin "StopAService"
  ! grep -q "GATEWAY: connection" "$SANDBOX/logs/server.log" || fail "the gateway was contacted"
}

# A deployment that verifies its releases with keys/release.pem, release 1 installed, and
# release 2 published and signed with that key.
signed_release2_published() {
  sandbox_release_key release || return
  sandbox_trust_release_key release
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  SANDBOX_SIGNING_KEY=release sandbox_publish 2 "${RELEASE2[@]}"
}

# The check refused the server's guiding file with CODE and LINE: nothing of the update set was
# fetched, the service was not touched, release 1 stays.
expect_refused_by_the_check() {
  expect_line "$2"
  expect_line "Checking for updates... NOT AVAILABLE, return code: $1"
  expect_no_line "Downloading updates..."
  ! grep -q "release2/" "$SANDBOX/logs/server.log" || fail "a file of the update set was served"
  expect_missing "$SANDBOX/program/tmp/current.xml"
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_no_standin "StopAService"
}

scenario_signed_release_installs() {
  signed_release2_published || return
  sandbox_start || return
  update
  expect_no_line "WARNING: Releases are not verified: no release key in $SANDBOX_DATA/certificates/release-keys"
  expect_line "Restarting service..."
  expect_release2_installed
  expect_service_running
}

scenario_unsigned_deployment_warns() {
  release1_installed_release2_published
  sandbox_start || return
  update
  expect_line "WARNING: Releases are not verified: no release key in $SANDBOX_DATA/certificates/release-keys"
  expect_release2_installed
}

scenario_tampered_guiding_file_refused() {
  signed_release2_published || return
  # One byte changed after signing: a blank of the indentation becomes a tab.
  sed -i '0,/    /s//   \t/' "$SANDBOX/release/updates/current.xml"
  sandbox_start || return
  update
  expect_refused_by_the_check -32 \
    "ERROR: The server's guiding file is refused: bad signature, error code -32"
}

scenario_missing_signature_refused() {
  signed_release2_published || return
  rm "$SANDBOX/release/updates/current.xml.sig"
  sandbox_start || return
  update
  expect_refused_by_the_check -31 \
    "ERROR: The server's guiding file is refused: no signature, error code -31"
}

scenario_expired_release_refused() {
  sandbox_release_key release || return
  sandbox_trust_release_key release
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  SANDBOX_SIGNING_KEY=release sandbox_publish 2 --expires 2020-01-31T12:00:00Z "${RELEASE2[@]}"
  sandbox_start || return
  update
  expect_refused_by_the_check -33 \
    "ERROR: The server's guiding file is refused: it expired at 2020-01-31T12:00:00Z, error code -33"
}

scenario_served_file_unlike_its_digest() {
  signed_release2_published || return
  cp "$SANDBOX/release/release2/db/catalog.db" "$SANDBOX/catalog.db"
  echo "not what was published" > "$SANDBOX/release/release2/db/catalog.db"
  sandbox_start || return
  update
  expect_console_text "Downloading release2/db/catalog.db and putting it into ./tmp... "
  expect_console_text "[-17] FAILED"
  expect_no_line "Stopping service..."
  expect_missing "$SANDBOX/program/tmp/catalog.db"

  cp "$SANDBOX/catalog.db" "$SANDBOX/release/release2/db/catalog.db"
  update
  expect_line "Restarting service..."
  expect_release2_installed
}

scenario_corrupt_download_fetched_again() {
  signed_release2_published || return
  mv "$SANDBOX/release/release2/db/catalog.db" "$SANDBOX/catalog.db"
  sandbox_start || return
  update
  expect_content "$SANDBOX/program/tmp/kiv_client" "release2/bin/kiv_client of release 2"
  # Damaged while it waited in ./tmp.
  echo "damaged" > "$SANDBOX/program/tmp/kiv_client"

  mv "$SANDBOX/catalog.db" "$SANDBOX/release/release2/db/catalog.db"
  update
  expect_console_text "kiv_client and putting it into ./tmp... INFO: Requested file already downloaded but it does not match the release, fetching it again"
  expect_release2_installed
}

# publish_key_release RELEASE SIGNERS KEY FILE: release RELEASE, signed with the keys SIGNERS, of
# kiv_client and the public key keys/KEY.pem, which it installs as release-keys/FILE.
publish_key_release() {
  local pairs=("release$1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client"
    "release$1/keys/$4=_CERTIFICATE_FOLDER/release-keys/$4")
  sandbox_publish "$1" "${pairs[@]}"
  cp "$SANDBOX/keys/$3.pem" "$SANDBOX/release/release$1/keys/$4"
  SANDBOX_SIGNING_KEY=$2 sandbox_republish "$1" "${pairs[@]}"
}

scenario_release_key_rotation() {
  sandbox_release_key old || return
  sandbox_release_key new || return
  sandbox_trust_release_key old
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  # Release 2, signed with the old key, ships the new key.
  publish_key_release 2 old new new.pem
  sandbox_start || return
  update
  expect_content "$SANDBOX/program/bin/kiv_client" "release2/bin/kiv_client of release 2"
  expect_same_file "$SANDBOX_DATA/certificates/release-keys/new.pem" "$SANDBOX/keys/new.pem"

  # Release 3 is signed with the new key only.
  SANDBOX_SIGNING_KEY=new sandbox_publish 3 release3/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  update
  expect_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release3/bin/kiv_client of release 3"
}

scenario_unusable_release_key_skipped() {
  mkdir -p "$SANDBOX_DATA/certificates/release-keys"
  # A certificate authority's certificate is no release key.
  cp "$SANDBOX/certs/ca/ca.crt" "$SANDBOX_DATA/certificates/release-keys/ca.pem"
  release1_installed_release2_published
  sandbox_start || return
  update
  expect_console_text "WARNING: Release key $SANDBOX_DATA/certificates/release-keys/ca.pem skipped: "
  expect_no_line "WARNING: Releases are not verified: no release key in $SANDBOX_DATA/certificates/release-keys"
  expect_refused_by_the_check -39 \
    "ERROR: No release can be verified: 0 usable release key(s) in $SANDBOX_DATA/certificates/release-keys, 1 needed, error code -39"
}

# A key folder whose key went bad, with require_signed_releases false and true, and a deployment
# that requires verification and has no folder at all: nothing is fetched, nothing installed.
scenario_release_keys_gone_fail_closed() {
  signed_release2_published || return
  sandbox_start || return
  local folder="$SANDBOX_DATA/certificates/release-keys" setting state
  local refused="ERROR: No release can be verified: 0 usable release key(s) in $folder, 1 needed, error code -39"
  for setting in false true; do
    sandbox_setting require_signed_releases "$setting"
    for state in garbage emptied; do
      echo "case: require_signed_releases=$setting, key $state"
      if [[ $state == garbage ]]; then
        echo "garbage" > "$folder/release.pem"
      else
        rm -f "$folder/release.pem"
      fi
      update
      expect_refused_by_the_check -39 "$refused"
      expect_no_line "WARNING: Releases are not verified: no release key in $folder"
      [[ $state == emptied ]] ||
        expect_line "WARNING: Release key $folder/release.pem skipped: the key file holds no PEM public key"
    done
  done
  echo "case: require_signed_releases=true, no key folder"
  rm -r "$folder"
  update
  expect_refused_by_the_check -39 "$refused"
  ! grep -q "FILE SERVER: sending" "$SANDBOX/logs/server.log" || fail "a file was served"
}

scenario_release_leaving_no_key_refused() {
  signed_release2_published || return
  sandbox_release_key other || return
  local folder="$SANDBOX_DATA/certificates/release-keys"
  # Release 2, signed with the deployment's only key, puts another key in that key's place.
  publish_key_release 2 release other release.pem
  sandbox_start || return
  update
  expect_refused_by_the_check -42 \
    "ERROR: The server's guiding file is refused: it writes into $folder and would leave 0 usable release key(s) there that it does not replace, 1 needed, error code -42"
  expect_same_file "$folder/release.pem" "$SANDBOX/keys/release.pem"
}

# expect_too_few_keys VERIFIED: the check refused the server's guiding file as verified by
# VERIFIED keys of the 2 needed.
expect_too_few_keys() {
  expect_line "ERROR: The server's guiding file is refused: verified by $1 release key(s), 2 needed, error code -43"
  expect_line "Checking for updates... NOT AVAILABLE, return code: -43"
  expect_no_line "Downloading updates..."
  expect_missing "$SANDBOX/program/tmp/current.xml"
}

# Keys a, b and c trusted, two of them needed for a release.
two_of_three_keys_trusted() {
  local key
  for key in a b c d; do
    sandbox_release_key "$key" || return
  done
  for key in a b c; do
    sandbox_trust_release_key "$key"
  done
  sandbox_setting release_keys_threshold 2
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
}

scenario_threshold_two_of_three() {
  two_of_three_keys_trusted || return
  sandbox_start || return
  local signers
  for signers in "a" "b b" "c d"; do
    echo "case: signed by $signers"
    SANDBOX_SIGNING_KEY=$signers sandbox_publish 2 "${RELEASE2[@]}"
    [[ $(stat -c %s "$SANDBOX/release/updates/current.xml.sig") -eq $((64 * $(wc -w <<< "$signers"))) ]] ||
      fail "the signature file does not hold one signature per key"
    update
    expect_too_few_keys 1
    expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
    expect_no_standin "StopAService"
  done
  echo "case: signed by c and a"
  SANDBOX_SIGNING_KEY="c a" sandbox_republish 2 "${RELEASE2[@]}"
  update
  expect_release2_installed
  echo "case: signed by all three"
  SANDBOX_SIGNING_KEY="a b c" sandbox_publish 3 release3/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  update
  expect_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release3/bin/kiv_client of release 3"
}

# Key a is stolen: alone it signs nothing that is taken, and b and c replace it with key d.
scenario_stolen_key_rotated_with_two() {
  two_of_three_keys_trusted || return
  sandbox_start || return
  local folder="$SANDBOX_DATA/certificates/release-keys"
  echo "case: the thief's release"
  SANDBOX_SIGNING_KEY=a sandbox_publish 2 release2/bin/kiv_client=_PROGRAM_FOLDER/planted
  update
  expect_too_few_keys 1
  expect_missing "$SANDBOX/program/planted"

  echo "case: b and c put d's key in a's place"
  publish_key_release 2 "b c" d a.pem
  update
  expect_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release2/bin/kiv_client of release 2"
  expect_same_file "$folder/a.pem" "$SANDBOX/keys/d.pem"

  echo "case: the stolen key and one good one"
  SANDBOX_SIGNING_KEY="a b" sandbox_publish 3 release3/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  update
  expect_too_few_keys 1
  expect_content "$SANDBOX/program/bin/kiv_client" "release2/bin/kiv_client of release 2"

  echo "case: the new key and one good one"
  SANDBOX_SIGNING_KEY="d b" sandbox_republish 3 release3/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  update
  expect_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release3/bin/kiv_client of release 3"
}

# A journal that recovery must not act on: the service (stopped, as the run that left a journal
# may have left it) is started, the run ends there, and the journal stays until a person removes
# it.
scenario_journal_refused_and_kept() {
  release1_installed_release2_published
  sandbox_start --stopped || return
  local journal="$SANDBOX/program/kiv_update.journal" victim="$SANDBOX/outside/victim"
  mkdir -p "$SANDBOX/outside"
  # Acted on, each journal would put the planted file back over the one it names.
  journal_naming() {
    printf '{"stage":"installing","service_stopped":true,"entries":[{"destination":"%s","set_aside":"%s~","source":"./tmp/x","had_old":true,"set_aside_existed":false}]}\n' "$1" "$1"
  }
  local cases=(
    "outside|$victim|600|destination $victim is not a file inside the program, database or certificate folder"
    "group-writable|.///bin/kiv_client|620|it is writable by group or others"
    "link|.///bin/kiv_client|link|it is a link"
  )
  local case what destination mode why
  for case in "${cases[@]}"; do
    IFS='|' read -r what destination mode why <<< "$case"
    echo "case: $what"
    echo "victim" > "$victim"
    echo "planted" > "$victim~"
    echo "planted" > "$SANDBOX/program/bin/kiv_client~"
    rm -f "$journal"
    if [[ $mode == link ]]; then
      journal_naming "$destination" > "$SANDBOX/outside/journal"
      chmod 600 "$SANDBOX/outside/journal"
      ln -s "$SANDBOX/outside/journal" "$journal"
    else
      journal_naming "$destination" > "$journal"
      chmod "$mode" "$journal"
    fi
    update
    expect_line "ERROR: Installation journal ./kiv_update.journal is not acted on: $why; it is kept for a person to look at, error code -44"
    expect_line "Restarting service..."
    ! grep -q "^Checking for updates" "$SANDBOX_UPDATE_LOG" || fail "the run went on to the check"
    expect_standin "StartAService(0); unit active"
    expect_service_running
    [[ -e "$journal" || -L "$journal" ]] || fail "the journal was removed"
    expect_content "$victim" "victim"
    expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
    expect_content "$SANDBOX/program/bin/kiv_client~" "planted"
  done
  echo "case: the journal looked at and removed"
  rm "$journal" "$SANDBOX/program/bin/kiv_client~"
  update
  expect_release2_installed
  expect_no_leftovers
}

scenario_malformed_digest_refused() {
  release1_installed_release2_published
  sed -i '0,/<sha256 \(.*\)>[0-9a-f]*</s//<sha256 \1>not-a-digest</' "$SANDBOX/release/updates/current.xml"
  grep -q "not-a-digest" "$SANDBOX/release/updates/current.xml" || fail "the digest was not replaced"
  sandbox_start || return
  update
  expect_line "ERROR: Guiding file ./tmp/current.xml cannot be used: a \"sha256\" is not 64 hex digits, error code -34"
  expect_line "Checking for updates... NOT AVAILABLE, return code: -34"
  expect_no_standin "StopAService"
}

# A server that announces more than a file may hold, or another size than the release's: the
# transfer ends at the size field and nothing of the file is written.
scenario_oversized_files_refused() {
  signed_release2_published || return
  local updates="$SANDBOX/release/updates" tmp="$SANDBOX/program/tmp"
  cp "$updates/current.xml" "$SANDBOX/current.xml"
  cp "$updates/current.xml.sig" "$SANDBOX/current.xml.sig"
  sandbox_start || return

  head -c $((17 << 20)) /dev/zero > "$updates/current.xml"
  update
  expect_console_text "FTS ERROR {0067}: Announced size is larger than the file may be"
  expect_refused_by_the_check -38 \
    "ERROR: The server's guiding file is refused: it is larger than 16777216 bytes, error code -38"
  [[ -z "$(ls -A "$tmp")" ]] || fail "the temporary folder holds $(ls -A "$tmp")"

  cp "$SANDBOX/current.xml" "$updates/current.xml"
  head -c 1025 /dev/urandom > "$updates/current.xml.sig"
  update
  expect_refused_by_the_check -32 \
    "ERROR: The server's guiding file is refused: its signature file is larger than 1024 bytes, error code -32"
  [[ -z "$(ls -A "$tmp")" ]] || fail "the temporary folder holds $(ls -A "$tmp")"

  # One byte past a signature is no signature, though it is within what the file may hold.
  { cat "$SANDBOX/current.xml.sig"; printf x; } > "$updates/current.xml.sig"
  update
  expect_console_text "ERROR: The server's guiding file is refused: "
  expect_line "Checking for updates... NOT AVAILABLE, return code: -32"

  cp "$SANDBOX/current.xml.sig" "$updates/current.xml.sig"
  echo "one line more than was published" >> "$SANDBOX/release/release2/db/catalog.db"
  update
  expect_console_text "FTS ERROR {0067}: Announced size differs from the release's"
  expect_console_text "Downloading release2/db/catalog.db and putting it into ./tmp... "
  expect_no_line "Stopping service..."
  [[ -z "$(find "$tmp" -name '*catalog.db*')" ]] || fail "a part of catalog.db was written"
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
}

scenario_gateway_stalled_in_the_handshake() {
  release1_installed_release2_published
  sandbox_start_product || return
  # A gateway that accepts the connection and never says a word.
  sandbox_spawn stalled-gateway /usr/bin/python3 -c '
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
print("listening", flush=True)
held = []
while True:
    held.append(server.accept()[0])
' "$SANDBOX_GATEWAY_PORT"
  sandbox_wait_for stalled-gateway listening || return
  # Ends by itself (update fails on the 300 s kill), once the probe's deadline has passed.
  update
  expect_line "Checking for updates... NOT AVAILABLE, return code: -41"
  expect_console_text "COMMUNICATOR ERROR: Error connecting SSL object at Reconnection"
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_no_standin "StopAService"
}

# publish_entries RELEASE "REMOTE=LOCAL"...: a plain guiding file of release RELEASE whose entries
# are written as given, "=LOCAL" or "REMOTE=" leaving a side out (which kiv_release never does).
publish_entries() {
  local release=$1 pair id=2
  shift
  {
    echo '<?xml version="1.0"?>'
    echo "<UPV id=\"1\" enc=\"0\">$release</UPV>"
    for pair in "$@"; do
      echo "<file id=\"$id\" enc=\"0\">"
      [[ -n "${pair%%=*}" ]] && echo "    <remote id=\"1\" enc=\"0\">${pair%%=*}</remote>"
      [[ -n "${pair#*=}" ]] && echo "    <local id=\"2\" enc=\"0\">${pair#*=}</local>"
      echo "</file>"
      id=$((id + 1))
    done
  } > "$SANDBOX/release/updates/current.xml"
}

scenario_entries_without_a_place_refused() {
  release1_installed_release2_published
  sandbox_start || return
  local client=release2/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  local taken_download="its name in the temporary folder is another entry's, the guiding file's, or a temporary name of one of them"
  local taken_destination="its destination is another entry's, the installed guiding file's, the installation journal's, the updater's state file's, or a temporary name of one of them"
  # Each case: the entries, then the entry and the reason the refusal line names.
  local cases=(
    "two entries, one name in ./tmp|$client release2/db/kiv_client=_DATABASE_FOLDER/kiv_client|release2/db/kiv_client: $taken_download (kiv_client)"
    "two entries, one destination|$client release2/other=bin/kiv_client|release2/other: $taken_download (kiv_client)"
    "the guiding file's name|$client updates/current.xml=_PROGRAM_FOLDER/current.xml|updates/current.xml: $taken_download (current.xml)"
    "its signature's name|release2/s=_CERTIFICATE_FOLDER/current.xml.sig $client|release2/s: $taken_download (current.xml.sig)"
    "a partial download's name|$client release2/p=_PROGRAM_FOLDER/.kiv_client.part|release2/p: $taken_download (.kiv_client.part)"
    "a set-aside file's name|release2/a=_DATABASE_FOLDER/kiv_client~ $client|release2/a: $taken_download (kiv_client~)"
    "the installation journal|$client release2/j=_PROGRAM_FOLDER/kiv_update.journal|release2/j: $taken_destination (_PROGRAM_FOLDER/kiv_update.journal)"
    "no local|$client release2/n=|release2/n: it has no \"local\""
    "no file name|release2/..=_PROGRAM_FOLDER/..|release2/..: its \"local\" does not end in a file name or is absolute without a folder prefix (_PROGRAM_FOLDER/..)"
  )
  cp "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
  local case what entries reason
  for case in "${cases[@]}"; do
    IFS='|' read -r what entries reason <<< "$case"
    echo "case: $what"
    # shellcheck disable=SC2086 # the entries are words
    publish_entries 2 $entries
    update
    expect_refused_by_the_check -37 \
      "ERROR: The server's guiding file is refused: entry $reason, error code -37"
  done
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
}

scenario_entry_under_its_local_name() {
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  # The server's name for the file ends otherwise than the name it is installed under.
  sandbox_publish 2 release2/bin/kiv_client-2.0.7=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_start || return
  update
  expect_console_text "Downloading release2/bin/kiv_client-2.0.7 and putting it into ./tmp... "
  expect_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release2/bin/kiv_client-2.0.7 of release 2"
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release/updates/current.xml"
  expect_no_leftovers
  [[ -z "$(ls -A "$SANDBOX/program/tmp")" ]] || fail "left in ./tmp: $(ls -A "$SANDBOX/program/tmp")"
}

scenario_guiding_file_read_once() {
  release1_installed_release2_published
  sandbox_start || return
  sandbox_update strace -f -e trace=open,openat -o "$SANDBOX/logs/opens" > /dev/null
  expect_release2_installed
  # The download writes the guiding file under a partial name; from then on the run reads it
  # exactly once, and the installed one once (to compare releases).
  local downloaded installed
  downloaded=$(grep -c -E '"(\./)?tmp/current\.xml"' "$SANDBOX/logs/opens")
  installed=$(grep -c -E '"(\./)?/?current\.xml"' "$SANDBOX/logs/opens")
  ((downloaded == 1)) || fail "./tmp/current.xml was opened $downloaded times"
  ((installed == 1)) || fail "./current.xml was opened $installed times"
}

# The guiding file in ./tmp swapped, after the check, for another release signed with the same
# key: the run installs the release it verified, and nothing of the other one.
scenario_guiding_file_swapped_after_check() {
  signed_release2_published || return
  sandbox_guiding_file 3 "$SANDBOX/other.xml" \
    --sign "$SANDBOX/keys/release.key" release2/bin/kiv_client=_PROGRAM_FOLDER/planted
  sandbox_start || return
  sandbox_update env ASAN_OPTIONS=detect_leaks=0 gdb -q -batch \
    -ex "break KivUpdateController::DownloadUpdates" -ex run \
    -ex "shell cp '$SANDBOX/other.xml' '$SANDBOX/program/tmp/current.xml'" \
    -ex continue --args > /dev/null
  grep -q -E "(^|hit )Breakpoint 1, " "$SANDBOX_UPDATE_LOG" || fail "kiv_update did not stop after the check"
  expect_line "Restarting service..."
  expect_release2_installed
  expect_missing "$SANDBOX/program/planted"
}

# update_in_background: starts a run of kiv_update; wait_for_update waits for it and checks it
# the way update does.
update_in_background() {
  sandbox_update > /dev/null &
  UPDATE_PID=$!
}

wait_for_update() {
  wait "$UPDATE_PID"
  local status=$?
  SANDBOX_RUNS=$((${SANDBOX_RUNS:-0} + 1))
  SANDBOX_UPDATE_LOG="$SANDBOX/logs/update.$SANDBOX_RUNS.log"
  ((status == 0)) || fail "kiv_update exited with status $status"
}

# wait_for_instance_line TEXT: the number of the instance whose log first holds TEXT, within
# 60 s (nothing when none does).
wait_for_instance_line() {
  local i j
  for ((i = 0; i < 600; i++)); do
    for j in "${!SANDBOX_INSTANCE_PIDS[@]}"; do
      grep -q -F -- "$1" "$SANDBOX/logs/server.$j.log" && { echo "$j"; return; }
    done
    sleep 0.1
  done
}

# publish_with_large_file RELEASE: RELEASE2's files and a large one, release$RELEASE/big.bin,
# that takes the run a while to fetch.
publish_with_large_file() {
  local release=$1
  sandbox_publish "$release" "${RELEASE2[@]}" "release$release/big.bin=_PROGRAM_FOLDER/big.bin"
  head -c $((64 << 20)) /dev/urandom > "$SANDBOX/release/release$release/big.bin"
  sandbox_republish "$release" "${RELEASE2[@]}" "release$release/big.bin=_PROGRAM_FOLDER/big.bin"
}

expect_large_file_installed() {
  expect_same_file "$SANDBOX/program/big.bin" "$SANDBOX/release/release$1/big.bin"
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release/updates/current.xml"
}

# Two instances behind HAProxy with README's configuration. A machine's check and its downloads
# reach one instance; killing the other while a run goes leaves the run alone; killing the
# machine's own instance fails its run cleanly, and the next run completes on the other.
scenario_scale_out_behind_haproxy() {
  local serving other i
  sandbox_publish 2 "${RELEASE2[@]}"
  sandbox_start_product || return
  sandbox_start_balanced 2 || return
  update
  expect_line "Checking for updates... AVAILABLE, return code: -30"
  expect_release2_installed
  serving=$(wait_for_instance_line "GATEWAY: credentials check")
  [[ -n "$serving" ]] || { fail "no instance answered the credentials check"; return; }
  other=$((3 - serving))
  # The guiding file and the four files: each check and its download on the same instance.
  [[ $(grep -c "GATEWAY: credentials check" "$SANDBOX/logs/server.$serving.log") -eq 5 &&
     $(grep -c "FILE SERVER: sending" "$SANDBOX/logs/server.$serving.log") -eq 5 ]] ||
    fail "instance $serving did not serve all five checks and downloads"
  ! grep -q "GATEWAY: credentials check" "$SANDBOX/logs/server.$other.log" ||
    fail "instance $other answered checks of a machine of instance $serving"

  echo "== the machine's instance $serving is killed in the middle of a download"
  cp "$SANDBOX/program/current.xml" "$SANDBOX/release2.xml"
  publish_with_large_file 3
  update_in_background
  [[ $(wait_for_instance_line "sending release3/big.bin") == "$serving" ]] ||
    fail "instance $serving did not start sending release3/big.bin"
  kill -KILL "${SANDBOX_INSTANCE_PIDS[serving]}"
  wait_for_update
  expect_console_text "FAILED"
  expect_no_line "Stopping service..."
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release2.xml"
  expect_missing "$SANDBOX/program/big.bin"

  echo "== the next run completes on instance $other"
  update
  expect_line "Restarting service..."
  expect_large_file_installed 3
  grep -q "GATEWAY: credentials check" "$SANDBOX/logs/server.$other.log" ||
    fail "instance $other did not take over the machine"

  echo "== instance $serving is back; instance $other is killed while the run goes on"
  sandbox_start_instance "$serving" || return
  for ((i = 0; i < 200; i++)); do
    [[ $(grep -c "kiv_gateways/kiv$serving is UP" "$SANDBOX/logs/haproxy.log") -ge 1 ]] && break
    sleep 0.1
  done
  grep -q "kiv_gateways/kiv$serving is UP" "$SANDBOX/logs/haproxy.log" ||
    fail "HAProxy did not take instance $serving back"
  publish_with_large_file 4
  update_in_background
  [[ $(wait_for_instance_line "sending release4/big.bin") == "$serving" ]] ||
    fail "the machine did not return to instance $serving"
  kill -KILL "${SANDBOX_INSTANCE_PIDS[other]}"
  wait_for_update
  expect_line "Restarting service..."
  expect_large_file_installed 4
  expect_service_running
}

# start_behind_link [link_proxy.py OPTIONS...]: the product's side, and the server behind a relay
# on the ports kiv_update knows (the server on ports of its own, announcing the relay's
# file-transfer port): the credentials checks pass as they come, the file transfers through the
# relay's shaped link.
start_behind_link() {
  local gateway_port file_port
  gateway_port=$(sandbox_free_port)
  file_port=$(sandbox_free_port)
  sed -i -e "s/^port=$SANDBOX_GATEWAY_PORT\$/port=$gateway_port/" \
    -e "s/^port=$SANDBOX_FILE_PORT\$/port=$file_port\nannounced_port=$SANDBOX_FILE_PORT/" \
    "$SANDBOX/server.ini"
  sandbox_start || return
  sandbox_spawn link /usr/bin/python3 "$KIV_SOURCE_DIR/tests/e2e/link_proxy.py" "$@" \
    "$SANDBOX_GATEWAY_PORT=127.0.0.1:$gateway_port" "~$SANDBOX_FILE_PORT=127.0.0.1:$file_port"
  sandbox_wait_for link listening
}

# Release 2 with a catalog.db of SIZE random bytes, release 1 installed.
release2_with_a_catalog_of() {
  release1_installed_release2_published
  head -c "$1" /dev/urandom > "$SANDBOX/release/release2/db/catalog.db"
  sandbox_republish 2 "${RELEASE2[@]}"
}

# Release 2 in place, its catalog.db identical to the published one.
expect_release2_with_its_catalog() {
  expect_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release2/bin/kiv_client of release 2"
  expect_same_file "$SANDBOX_DATA/datasources/catalog.db" "$SANDBOX/release/release2/db/catalog.db"
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release/updates/current.xml"
  expect_no_leftovers
  expect_service_running
}

scenario_large_file_through_a_slow_link() {
  # 36 s at 64 KiB/s: more than the idle bound of 30 s, which a link that keeps moving never meets.
  release2_with_a_catalog_of $((2304 * 1024))
  start_behind_link --rate 65536 || return
  update
  expect_console_text "Downloading release2/db/catalog.db and putting it into ./tmp... "
  expect_release2_with_its_catalog
}

# A run whose catalog.db transfer is cut off after 1 MiB: it fails, and the part it got stays.
# Sets CUT_PART and CUT_KEPT (the part's length).
cut_off_mid_file() {
  release2_with_a_catalog_of $((3 * 1024 * 1024))
  start_behind_link --cut-once 1048576 || return
  update
  expect_console_text "Downloading release2/db/catalog.db and putting it into ./tmp... "
  expect_console_text "[-95] FAILED"
  expect_no_line "Stopping service..."
  CUT_PART="$SANDBOX/program/tmp/.catalog.db.part"
  [[ -s "$CUT_PART" ]] || { fail "no part of catalog.db was kept"; return 1; }
  CUT_KEPT=$(stat -c %s "$CUT_PART")
  cmp -s -n "$CUT_KEPT" "$CUT_PART" "$SANDBOX/release/release2/db/catalog.db" ||
    fail "the kept part is not the beginning of catalog.db"
}

scenario_cut_off_download_resumed() {
  cut_off_mid_file || return
  update
  expect_console_text "FTS CLIENT SS: Asking for release2/db/catalog.db from byte $CUT_KEPT on"
  grep -q -F "FILE SERVER: sending release2/db/catalog.db from offset $CUT_KEPT ($((3 * 1024 * 1024 - CUT_KEPT)) bytes)" \
    "$SANDBOX/logs/server.log" || fail "the server did not send catalog.db from offset $CUT_KEPT"
  expect_release2_with_its_catalog
}

scenario_corrupted_part_fetched_whole() {
  cut_off_mid_file || return
  # Damaged while it waited for the next run: as long as it was, other bytes.
  printf 'damaged' | dd of="$CUT_PART" bs=1 seek=1000 conv=notrunc status=none
  update
  expect_console_text "INFO: The resumed download does not match the release, fetching it whole"
  grep -q -F "FILE SERVER: sending release2/db/catalog.db from offset $CUT_KEPT (" \
    "$SANDBOX/logs/server.log" || fail "the part was not resumed first"
  [[ $(grep -c -F "FILE SERVER: sending release2/db/catalog.db ($((3 * 1024 * 1024)) bytes)" \
    "$SANDBOX/logs/server.log") -eq 2 ]] || fail "catalog.db was not fetched whole after the resumed one"
  expect_release2_with_its_catalog
}

# The status file of the scenarios that name one in the settings (status_file_named).
STATUS_FILE=

status_file_named() {
  mkdir -p "$SANDBOX/status"
  STATUS_FILE=$SANDBOX/status/kiv_update.prom
  echo "status_file=$STATUS_FILE" >> "$SANDBOX_SETTINGS"
}

# timed_update: update, with the run's first and last second in RUN_STARTED and RUN_ENDED.
timed_update() {
  RUN_STARTED=$(date +%s)
  update
  RUN_ENDED=$(date +%s)
}

# status_value GAUGE: the value of a kiv_update_ gauge in the status file, empty when it has none.
status_value() {
  sed -n "s/^kiv_update_$1 //p" "$STATUS_FILE"
}

# expect_status GAUGE=VALUE...: the status file passes promtool's check, is readable by all,
# holds no secret and holds exactly the given kiv_update_ gauges; a VALUE of "now" is a time
# during the last timed_update.
expect_status() {
  local pair name value actual
  [[ -f "$STATUS_FILE" ]] || { fail "no status file $STATUS_FILE"; return; }
  command -v promtool > /dev/null || { fail "no promtool (scripts/install-deps installs it)"; return; }
  promtool check metrics < "$STATUS_FILE" > "$SANDBOX/logs/promtool.log" 2>&1 ||
    fail "promtool check metrics: $(cat "$SANDBOX/logs/promtool.log")"
  [[ "$(stat -c %a "$STATUS_FILE")" == 644 ]] || fail "the status file's mode is $(stat -c %a "$STATUS_FILE")"
  ! grep -q -i -F -e "$SANDBOX_PASSWORD" -e "$SANDBOX_KEY" -e "$SANDBOX_IV" "$STATUS_FILE" ||
    fail "the status file holds a secret"
  [[ "$(sed -n 's/^kiv_update_\([a-z_]*\) .*/\1/p' "$STATUS_FILE" | sort)" == \
    "$(for pair; do echo "${pair%%=*}"; done | sort)" ]] ||
    fail "the status file holds other gauges than $*: $(cat "$STATUS_FILE")"
  for pair; do
    name=${pair%%=*}
    value=${pair#*=}
    actual=$(status_value "$name")
    if [[ "$value" == now ]]; then
      [[ "$actual" =~ ^[0-9]+$ ]] && ((actual >= RUN_STARTED && actual <= RUN_ENDED)) ||
        fail "status $name is $actual, not a time of the last run ($RUN_STARTED to $RUN_ENDED)"
    else
      [[ "$actual" == "$value" ]] || fail "status $name is $actual, not $value"
    fi
  done
}

scenario_status_file_after_each_outcome() {
  release2_installation_fails
  status_file_named
  sandbox_start || return

  timed_update
  expect_line "ERROR: Error while updating files, error code -20"
  expect_status last_run_timestamp_seconds=now last_run_code=-20 installed_release=1

  rm "$SANDBOX_DATA/datasources/catalog.db~"
  timed_update
  expect_line "Restarting service..."
  expect_status last_run_timestamp_seconds=now last_run_code=0 installed_release=2 \
    last_success_timestamp_seconds=now last_install_timestamp_seconds=now
  local installed_at
  installed_at=$(status_value last_install_timestamp_seconds)

  # A second later, so that a time carried over differs from this run's.
  sleep 1
  timed_update
  expect_line "You are already updated!"
  expect_status last_run_timestamp_seconds=now last_run_code=0 installed_release=2 \
    last_success_timestamp_seconds=now last_install_timestamp_seconds="$installed_at"
  local succeeded_at
  succeeded_at=$(status_value last_success_timestamp_seconds)

  # A failed check: the server lost its guiding file, and the gateway refuses to hand it out.
  sleep 1
  rm "$SANDBOX/release/updates/current.xml"
  timed_update
  expect_line "Checking for updates... NOT AVAILABLE, return code: -55"
  expect_status last_run_timestamp_seconds=now last_run_code=-55 installed_release=2 \
    last_success_timestamp_seconds="$succeeded_at" last_install_timestamp_seconds="$installed_at"
}

scenario_status_file_of_unusable_settings() {
  release1_installed_release2_published
  status_file_named
  sed -i 's/^gateway_port=.*/gateway_port=0/' "$SANDBOX_SETTINGS"
  timed_update
  expect_line "ERROR: settings file $SANDBOX_SETTINGS: key Update/gateway_port must be a port from 1 to 65535"
  # Without its key, the installed guiding file cannot be read.
  expect_status last_run_timestamp_seconds=now last_run_code=-96

  # A file where the status file's folder should be: no status, and a line that says so.
  rm -r "$SANDBOX/status"
  touch "$SANDBOX/status"
  update
  expect_line "ERROR: Could not write status file $STATUS_FILE"
}

# update_with_journal_stream NAME: update with JOURNAL_STREAM naming the file NAME: "console",
# the console's own file, or "other", another file.
update_with_journal_stream() {
  local log="$SANDBOX/logs/update.$((${SANDBOX_RUNS:-0} + 1)).log" named
  : > "$log"
  named=$log
  [[ "$1" == console ]] || named=$SANDBOX_SETTINGS
  sandbox_update env JOURNAL_STREAM="$(stat -c %d:%i "$named")" > /dev/null
}

scenario_console_priorities_for_the_journal() {
  release2_installation_fails
  sandbox_start || return
  update_with_journal_stream console
  local console=$SANDBOX_UPDATE_LOG
  ! grep -q -v -E '^<[1-7]>' "$console" || fail "lines without a priority: $(grep -v -E '^<[1-7]>' "$console" | head -n 3)"
  grep -q -E '^<7>[0-9:]{8} \[DEBUG\] ' "$console" || fail "no debug line at priority 7"
  ! grep -q -E '^<[1-6]>[0-9:]{8} \[DEBUG\] ' "$console" || fail "a debug line at another priority"
  grep -q -E '^<6>[0-9:]{8} \[INFOR\] ' "$console" || fail "no information line at priority 6"
  local line
  for line in "<6>Checking for updates... AVAILABLE, return code: 0" "<6>Downloading updates..." \
    "<6>Stopping service..." "<6>Updating files..." "<6>Rolling back the installation..." \
    "<3>ERROR: Error while updating files, error code -20" "<6>Restarting service..." \
    "<4>WARNING: Releases are not verified: no release key in $SANDBOX_DATA/certificates/release-keys"; do
    expect_line "$line"
  done
  expect_console_text "<6>Downloading release2/bin/kiv_client and putting it into ./tmp... "

  # Without the priorities, the console as it always is.
  SANDBOX_UPDATE_LOG=$SANDBOX/logs/without-priorities.log
  sed -E 's/^<[1-7]>//' "$console" > "$SANDBOX_UPDATE_LOG"
  expect_line "Checking for updates... AVAILABLE, return code: 0"
  expect_line "Copying file .///name.dll ... SUCCESSFULLY"
  expect_line "ERROR: Error while updating files, error code -20"

  # Standard output is some other file, not the journal: nothing changes.
  update_with_journal_stream other
  ! grep -q -E '^<[0-9]>' "$SANDBOX_UPDATE_LOG" || fail "priorities on a console that is not the journal"
  expect_line "Checking for updates... AVAILABLE, return code: 0"
}

scenario_command_line() {
  release1_installed_release2_published
  status_file_named
  cp "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
  sandbox_start || return
  local case arguments expected_status status out=$SANDBOX/logs/command.out err=$SANDBOX/logs/command.err
  for case in "0:--help" "0:--version" "2:--halp" "2:--help --version" "2:now" "2:-h"; do
    expected_status=${case%%:*}
    read -r -a arguments <<< "${case#*:}"
    (cd "$SANDBOX/program" && XDG_CONFIG_DIRS="$SANDBOX/etc" timeout 60 \
      "$KIV_BIN_DIR/src/updater/kiv_update" "${arguments[@]}") > "$out" 2> "$err"
    status=$?
    [[ $status == "$expected_status" ]] || fail "kiv_update ${arguments[*]}: status $status"
    case "${arguments[*]}" in
      --help)
        [[ "$(head -n 1 "$out")" == "Usage: kiv_update [--help | --version]" ]] &&
          grep -q "^  status_file=PATH " "$out" && [[ ! -s "$err" ]] ||
          fail "kiv_update --help: $(head -n 3 "$out" "$err")" ;;
      --version)
        grep -q -x -E "kiv_update [0-9]+\.[0-9]+" "$out" && [[ $(wc -l < "$out") -eq 1 && ! -s "$err" ]] ||
          fail "kiv_update --version: $(cat "$out" "$err")" ;;
      *)
        [[ ! -s "$out" && "$(cat "$err")" == "kiv_update: unexpected argument \"${arguments[-1]}\""$'\n'"Usage: kiv_update [--help | --version]" ]] ||
          fail "kiv_update ${arguments[*]}: $(cat "$out" "$err")" ;;
    esac
  done
  # None of them made a run.
  expect_missing "$STATUS_FILE"
  expect_missing "$SANDBOX/program/tmp/current.xml"
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
  ! grep -q "GATEWAY: connection" "$SANDBOX/logs/server.log" || fail "the gateway was contacted"
  expect_no_standin "StopAService"
}

# --- The trial of a release (health_seconds) ----------------------------------------------------

# Release 1 installed and kept aside for comparing, release 2 published, a trial of 3 s.
# BROKEN_RELEASE2 holds the stand-in's options that make release 2 one that does not run (more
# options may say how it misbehaves: --broken-as).
trial_of_release2() {
  BROKEN_RELEASE2=(--broken-file "$SANDBOX/program/bin/kiv_client" --broken-text "release2/")
  SANDBOX_TRIAL_SECONDS=3
  sandbox_setting health_seconds $SANDBOX_TRIAL_SECONDS
  release1_installed_release2_published
  mkdir -p "$SANDBOX/release1"
  cp "$SANDBOX/program/current.xml" "$SANDBOX/program/bin/kiv_client" "$SANDBOX/release1/"
}

# Release 1 is back byte for byte, nothing of release 2 stays, and the service runs.
expect_release1_back() {
  expect_same_file "$SANDBOX/program/bin/kiv_client" "$SANDBOX/release1/kiv_client"
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release1/current.xml"
  expect_missing "$SANDBOX/program/name.dll"
  expect_missing "$SANDBOX_DATA/datasources/catalog.db"
  expect_missing "$SANDBOX_DATA/certificates/partner.kpem"
  expect_no_leftovers
  expect_service_running
}

# Release 2 failed its trial with REASON and CODE, was rolled back, and the previous release
# passed the same trial: release 2 is refused.
expect_release2_refused() {
  expect_line "ERROR: Release 2 failed its trial: $1, error code $2"
  expect_line "Rolling back release 2..."
  expect_line "Rolling back the installation..."
  expect_line "Restoring file .///bin/kiv_client ... SUCCESSFULLY"
  expect_line "Removing new file .///name.dll ... SUCCESSFULLY"
  expect_line "Trying the previous release: the service must stay active for $SANDBOX_TRIAL_SECONDS seconds..."
  expect_line "The previous release passed its trial"
  expect_line "ERROR: Release 2 was rolled back; it is recorded as refused in ./kiv_update.state and will not be installed again, error code -28"
  expect_release1_back
  grep -q -F "\"refused_release\":2," "$SANDBOX/program/kiv_update.state" ||
    fail "release 2 is not recorded as refused: $(cat "$SANDBOX/program/kiv_update.state" 2>&1)"
  # No update took place.
  expect_no_standin "_KIV_MESSAGE"
}

# count_in FILE TEXT: how many lines of FILE hold TEXT.
count_in() {
  grep -c -F -- "$2" "$1"
}

scenario_trial_failure_rolls_back() {
  trial_of_release2
  status_file_named
  sandbox_start "${BROKEN_RELEASE2[@]}" --broken-after-ms 1000 || return
  timed_update
  expect_line "Restarting service..."
  expect_line "Trying release 2: the service must stay active for 3 seconds..."
  expect_release2_refused "the service is failed" -73
  expect_status last_run_timestamp_seconds=now last_run_code=-28 installed_release=1 \
    refused_release=2

  # The server still offers release 2: nothing is fetched and the service is left alone.
  local served service_calls
  served=$(count_in "$SANDBOX/logs/server.log" "release2/")
  service_calls=$(grep -c -E "StopAService|StartAService" "$SANDBOX/logs/standin.log")
  timed_update
  expect_status last_run_timestamp_seconds=now last_run_code=0 installed_release=1 \
    refused_release=2 last_success_timestamp_seconds=now
  expect_line "Checking for updates... AVAILABLE, return code: 0"
  expect_console_text "INFO: Release 2 is not installed: it was rolled back at $(date -u +%Y-)"
  expect_console_text "Z because the service is failed"
  expect_line "You are already updated!"
  expect_no_line "Downloading updates..."
  (($(count_in "$SANDBOX/logs/server.log" "release2/") == served)) || fail "a file of release 2 was served again"
  (($(grep -c -E "StopAService|StartAService" "$SANDBOX/logs/standin.log") == service_calls)) ||
    fail "the service was stopped or started"
  expect_release1_back

  # A newer release that runs is installed as usual, and the record goes.
  sandbox_publish 3 release3/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  timed_update
  expect_line "Trying release 3: the service must stay active for 3 seconds..."
  expect_line "Release 3 passed its trial"
  expect_content "$SANDBOX/program/bin/kiv_client" "release3/bin/kiv_client of release 3"
  expect_missing "$SANDBOX/program/kiv_update.state"
  expect_status last_run_timestamp_seconds=now last_run_code=0 installed_release=3 \
    last_success_timestamp_seconds=now last_install_timestamp_seconds=now
  expect_no_leftovers
  expect_service_running
  [[ -z "${DISPLAY:-}" ]] || expect_standin "_KIV_MESSAGE 0x04d4 0 0 to KIVTRAY \"Kivstor Client\""
}

scenario_trial_start_failure() {
  trial_of_release2
  sandbox_start "${BROKEN_RELEASE2[@]}" --broken-as unstartable || return
  update
  expect_line "ERROR: Error starting service, error code -7"
  expect_no_line "Trying release 2: the service must stay active for 3 seconds..."
  expect_release2_refused "the service did not start (error code -7)" -72
}

# health_check_script BODY: an executable check in the sandbox, in the settings; it also notes
# where it ran, its arguments and what its input held.
health_check_script() {
  SANDBOX_CHECK="$SANDBOX/bin/check"
  mkdir -p "$SANDBOX/bin"
  printf '#!/bin/sh\necho "folder=$(pwd) arguments=$# input=$(wc -c)" >> %s\n%s\n' \
    "$SANDBOX/logs/check.log" "$1" > "$SANDBOX_CHECK"
  chmod 755 "$SANDBOX_CHECK"
  sandbox_setting health_check "$SANDBOX_CHECK"
}

scenario_trial_health_check_fails() {
  trial_of_release2
  # Healthy unless release 2's client is installed.
  health_check_script '! grep -q "release2/" bin/kiv_client'
  sandbox_start || return
  update
  expect_line "Running health check $SANDBOX_CHECK..."
  expect_release2_refused "the health check $SANDBOX_CHECK exited with status 1" -75
  # It ran twice (release 2, then release 1), in the program folder, without arguments or input.
  [[ $(cat "$SANDBOX/logs/check.log") == "folder=$SANDBOX/program arguments=0 input=0"$'\n'"folder=$SANDBOX/program arguments=0 input=0" ]] ||
    fail "the health check ran otherwise: $(cat "$SANDBOX/logs/check.log")"
}

scenario_trial_health_check_hangs() {
  trial_of_release2
  # Release 2's check never ends, and neither does what it started.
  health_check_script 'if grep -q "release2/" bin/kiv_client; then sleep 600 & echo $! > '"$SANDBOX/sleep.pid"'; wait; fi'
  sandbox_start || return
  update
  expect_release2_refused "the health check $SANDBOX_CHECK did not end within 60 s" -76
  local pid state
  pid=$(cat "$SANDBOX/sleep.pid")
  state=$(awk '{print $3}' "/proc/$pid/stat" 2> /dev/null)
  [[ -z "$state" || "$state" == Z ]] || fail "what the hanging check started still runs (state $state)"
}

scenario_trial_previous_fails_too() {
  trial_of_release2
  # The fault is the machine's: every release fails.
  echo "broken" > "$SANDBOX/program/marker"
  sandbox_start --broken-file "$SANDBOX/program/marker" --broken-text broken || return
  update
  expect_line "ERROR: Release 2 failed its trial: the service is failed, error code -73"
  expect_line "Restoring file .///bin/kiv_client ... SUCCESSFULLY"
  expect_line "Trying the previous release: the service must stay active for 3 seconds..."
  expect_line "ERROR: The previous release failed its trial as well: the service is failed; it stays installed and release 2 is not recorded as refused, error code -29"
  expect_same_file "$SANDBOX/program/bin/kiv_client" "$SANDBOX/release1/kiv_client"
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release1/current.xml"
  expect_missing "$SANDBOX/program/kiv_update.state"
  expect_no_leftovers
  expect_no_standin "_KIV_MESSAGE"
}

scenario_trial_off_as_before() {
  trial_of_release2
  sandbox_setting health_seconds 0
  sandbox_start "${BROKEN_RELEASE2[@]}" --broken-after-ms 1000 || return
  update
  expect_line "Restarting service..."
  expect_no_line "Trying release 2: the service must stay active for 0 seconds..."
  expect_no_line "Rolling back release 2..."
  expect_release2_installed
  expect_no_leftovers
  expect_missing "$SANDBOX/program/kiv_update.state"
  expect_service_stopped_then_started
}

scenario_trial_settings_refused() {
  release1_installed_release2_published
  mkdir -p "$SANDBOX/bin"
  printf '#!/bin/sh\nexit 0\n' > "$SANDBOX/bin/group-writable"
  chmod 775 "$SANDBOX/bin/group-writable"
  sandbox_start || return
  # Each case: key, value, what the line says of it.
  local cases=(
    "health_check|bin/check|must be an absolute path"
    "health_check|$SANDBOX/bin/group-writable|must name a file that group and others cannot write"
    "health_check|$SANDBOX/bin/missing|must name an existing regular file"
    "health_seconds|3601|must be a number of seconds from 0 to 3600"
    "health_seconds|-1|must be a number of seconds from 0 to 3600"
  )
  local case key value problem
  for case in "${cases[@]}"; do
    IFS='|' read -r key value problem <<< "$case"
    echo "case: $key=$value"
    sandbox_setting health_check
    sandbox_setting health_seconds 1
    sandbox_setting "$key" "$value"
    update
    [[ $(wc -l < "$SANDBOX_UPDATE_LOG") -eq 1 ]] || fail "kiv_update wrote more than one line"
    expect_line "ERROR: settings file $SANDBOX_SETTINGS: key Update/$key $problem"
  done
  ! grep -q "GATEWAY: connection" "$SANDBOX/logs/server.log" || fail "the gateway was contacted"
  expect_no_standin "StopAService"
}

# trial_killed_then_finished FUNCTION SKIP healthy|failing: a run killed in its trial of release 2
# the (SKIP+1)th time it enters FUNCTION, then a run that finishes that trial first.
trial_killed_then_finished() {
  local function=$1 skip=$2 outcome=$3
  trial_of_release2
  if [[ $outcome == failing ]]; then
    sandbox_start "${BROKEN_RELEASE2[@]}" --broken-after-ms 1500 || return
  else
    sandbox_start || return
  fi
  kill_update_at "$function" "$skip"
  expect_line "Trying release 2: the service must stay active for 3 seconds..."
  grep -q -F '"stage": "trial"' "$SANDBOX/program/kiv_update.journal" ||
    fail "the killed run left no journal in its trial stage: $(cat "$SANDBOX/program/kiv_update.journal" 2>&1)"

  update
  expect_line "INFO: The last run ended before release 2 finished its trial, trying it again"
  expect_line "Trying release 2: the service must stay active for 3 seconds..."
  # The trial is finished before anything else.
  (($(grep -n -m 1 -F "Trying release 2" "$SANDBOX_UPDATE_LOG" | cut -d: -f1) < \
    $(grep -n -m 1 -F "Checking for updates" "$SANDBOX_UPDATE_LOG" | cut -d: -f1))) ||
    fail "the run checked for updates before it finished the trial"
  if [[ $outcome == failing ]]; then
    expect_release2_refused "the service is failed" -73
    expect_line "You are already updated!"
  else
    expect_line "Release 2 passed its trial"
    expect_release2_installed
    expect_no_leftovers
    expect_service_running
    expect_line "You are already updated!"
  fi
}

scenario_trial_killed_at_start_healthy() {
  trial_killed_then_finished ReleaseTrial::Run 0 healthy
}

scenario_trial_killed_at_start_failing() {
  trial_killed_then_finished ReleaseTrial::Run 0 failing
}

scenario_trial_killed_midway_healthy() {
  trial_killed_then_finished ReadServiceStatus 4 healthy
}

scenario_trial_killed_midway_failing() {
  trial_killed_then_finished ReadServiceStatus 4 failing
}

# --- Patches: each entry comes as a patch against the installed file, as the compressed whole
# file, or whole, whichever works first.

# The update set of the patch scenarios: a program and a database.
PATCHED=(
  release2/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  release2/db/catalog.db=_DATABASE_FOLDER/catalog.db
)

# version_of NAME RELEASE: about 250 KB of text that the releases of one file share but for a
# few lines of the same length, as the releases of a program or a database do.
version_of() {
  awk -v name="$1" -v release="$2" 'BEGIN {
    for (i = 1; i <= 9000; i++) {
      line = name " line " i
      if (i % 2999 == 0) line = line " of release " release
      print line
    }
  }'
}

# versions_in DIR RELEASE: release RELEASE's version of each PATCHED file below DIR, laid out as
# the server's files are (DIR/REMOTE).
versions_in() {
  local pair remote
  for pair in "${PATCHED[@]}"; do
    remote=${pair%%=*}
    mkdir -p "$1/$(dirname "$remote")"
    version_of "$remote" "$2" > "$1/$remote"
  done
}

# installed_version RELEASE: release RELEASE installed, each PATCHED file in its place.
installed_version() {
  local pair
  sandbox_install "$1" "${PATCHED[@]}"
  for pair in "${PATCHED[@]}"; do
    version_of "${pair%%=*}" "$1" > "$(sandbox_destination "${pair#*=}")"
  done
}

# The first 16 hex digits of the SHA-256 of release RELEASE's version of NAME: what a patch
# from it carries in its name.
base_tag() {
  version_of "$1" "$2" | sha256sum | cut -c 1-16
}

# update_served: update, with SERVED the "NAME BYTES" of every file the server sent in that run.
update_served() {
  local mark
  mark=$(wc -l < "$SANDBOX/logs/server.log")
  update
  SERVED=$(tail -n +$((mark + 1)) "$SANDBOX/logs/server.log" |
    sed -n 's/.*FILE SERVER: sending \(.*\) (\([0-9]*\) bytes) to .*/\1 \2/p')
}

# expect_served NAME...: the last update_served fetched exactly the guiding file (and its
# signature, when there is one) and NAMEs.
expect_served() {
  local got want guiding=(updates/current.xml)
  [[ -f "$SANDBOX/release/updates/current.xml.sig" ]] && guiding+=(updates/current.xml.sig)
  got=$(cut -d ' ' -f 1 <<< "$SERVED" | sort)
  want=$(printf '%s\n' "${guiding[@]}" "$@" | sort)
  [[ "$got" == "$want" ]] || fail "the server sent"$'\n'"$got"$'\n'"instead of"$'\n'"$want"
}

# expect_entry_way REMOTE WAY: REMOTE's line ends in SUCCEEDED by WAY, with the bytes the
# server sent for it in that run (its patches' and its own).
expect_entry_way() {
  local remote=$1 way=$2 bytes
  bytes=$(awk -v remote="$remote" '$1 == remote || index($1, remote ".") == 1 { sum += $2 }
    END { print sum + 0 }' <<< "$SERVED")
  grep -q -F -- "Downloading $remote and putting it into ./tmp... " "$SANDBOX_UPDATE_LOG" &&
    grep -q -x -F -- "[0] SUCCEEDED ($way, $bytes bytes fetched)" "$SANDBOX_UPDATE_LOG" ||
    fail "$remote did not come by $way with $bytes bytes fetched"
}

# expect_version_installed RELEASE: every PATCHED file is release RELEASE's version, byte for
# byte, the server's guiding file is the installed one, and no download or patch stays in ./tmp
# (the guiding file's signature may).
expect_version_installed() {
  local pair left
  for pair in "${PATCHED[@]}"; do
    cmp -s <(version_of "${pair%%=*}" "$1") "$(sandbox_destination "${pair#*=}")" ||
      fail "${pair#*=} is not release $1's version"
  done
  expect_same_file "$SANDBOX/program/current.xml" "$SANDBOX/release/updates/current.xml"
  left=$(ls -A "$SANDBOX/program/tmp" | grep -v -x -F current.xml.sig)
  [[ -z "$left" ]] || fail "left in ./tmp: $left"
  expect_no_leftovers
}

# Release 1 installed; release 2 published, signed, with patches from release 1 and compressed
# files.
scenario_patches_fetched_not_files() {
  sandbox_release_key release || return
  sandbox_trust_release_key release
  installed_version 1
  versions_in "$SANDBOX/release" 2
  versions_in "$SANDBOX/previous1" 1
  SANDBOX_SIGNING_KEY=release sandbox_republish 2 --previous "$SANDBOX/previous1" --compress \
    "${PATCHED[@]}"
  grep -q "<from " "$SANDBOX/release/updates/current.xml" || fail "no patch was published"
  sandbox_start || return
  update_served
  expect_served "release2/bin/kiv_client.$(base_tag release2/bin/kiv_client 1).zst" \
    "release2/db/catalog.db.$(base_tag release2/db/catalog.db 1).zst"
  expect_entry_way release2/bin/kiv_client patch
  expect_entry_way release2/db/catalog.db patch
  expect_version_installed 2
  expect_service_running
}

scenario_locally_changed_gets_compressed() {
  installed_version 1
  echo "changed on this machine" >> "$SANDBOX/program/bin/kiv_client"
  versions_in "$SANDBOX/release" 2
  versions_in "$SANDBOX/previous1" 1
  sandbox_republish 2 --previous "$SANDBOX/previous1" --compress "${PATCHED[@]}"
  sandbox_start || return
  update_served
  expect_served release2/bin/kiv_client.zst \
    "release2/db/catalog.db.$(base_tag release2/db/catalog.db 1).zst"
  expect_entry_way release2/bin/kiv_client "compressed file"
  expect_entry_way release2/db/catalog.db patch
  expect_version_installed 2
}

# Each case: a patch of kiv_client that cannot give release 2's file, which is fetched whole in
# the same run; the database has no patch.
scenario_bad_patches_fall_back() {
  local client=release2/bin/kiv_client
  versions_in "$SANDBOX/release" 2
  mkdir -p "$SANDBOX/versions"
  version_of "$client" 1 > "$SANDBOX/versions/1"
  version_of "$client" 2 > "$SANDBOX/versions/2"
  version_of "$client" 3 > "$SANDBOX/versions/3"
  sandbox_start || return
  local bad="$SANDBOX/release/$client.bad.zst"
  # Each case: what it is, the command that makes the bad patch, the base it claims (none: a
  # compressed whole file), and the reason the console names.
  local v="$SANDBOX/versions"
  local cases=(
    "damaged|head -c 4000 /dev/urandom|,$v/1|the frame does not decode"
    "another result|zstd -q -19 --patch-from=$v/1 -c $v/3|,$v/1|the result's SHA-256 differs from the release's"
    # Read from a pipe, zstd cannot fit the window to the file: it declares all of 256 MiB.
    "a window above the limit|zstd -q -19 --long=28 -c < $v/2||the frame's window is larger than the decoder allows"
  )
  local case what make base reason
  for case in "${cases[@]}"; do
    IFS='|' read -r what make base reason <<< "$case"
    echo "case: $what"
    installed_version 1
    eval "$make" > "$bad" 2> /dev/null || fail "$what: the bad patch was not made"
    sandbox_republish 2 --patch "$client,$client.bad.zst$base" "${PATCHED[@]}"
    update_served
    expect_line "WARNING: Patch $client.bad.zst cannot be used: $reason; falling back to the whole file"
    expect_served "$client.bad.zst" "$client" release2/db/catalog.db
    expect_entry_way "$client" "whole file"
    expect_version_installed 2
  done
}

# By hand with the zstd command line: a patch from the installed program, and the database
# compressed alone.
scenario_zstd_cli_patch_applies() {
  installed_version 1
  versions_in "$SANDBOX/release" 2
  versions_in "$SANDBOX/previous1" 1
  local client=release2/bin/kiv_client db=release2/db/catalog.db
  zstd -q -19 --patch-from="$SANDBOX/previous1/$client" "$SANDBOX/release/$client" \
    -o "$SANDBOX/release/$client.cli.zst" 2> /dev/null || fail "zstd made no patch"
  zstd -q -19 "$SANDBOX/release/$db" -o "$SANDBOX/release/$db.cli.zst" || fail "zstd made no file"
  sandbox_republish 2 --patch "$client,$client.cli.zst,$SANDBOX/previous1/$client" \
    --patch "$db,$db.cli.zst" "${PATCHED[@]}"
  sandbox_start || return
  update_served
  expect_served "$client.cli.zst" "$db.cli.zst"
  expect_entry_way "$client" patch
  expect_entry_way "$db" "compressed file"
  expect_version_installed 2
}

# Release 3 with patches from releases 1 and 2: a machine on either gets the patch from its own.
scenario_patches_from_either_release() {
  versions_in "$SANDBOX/release" 3
  versions_in "$SANDBOX/previous1" 1
  versions_in "$SANDBOX/previous2" 2
  sandbox_republish 3 --previous "$SANDBOX/previous1" --previous "$SANDBOX/previous2" \
    "${PATCHED[@]}"
  sandbox_start || return
  local installed
  for installed in 1 2; do
    echo "case: release $installed installed"
    installed_version "$installed"
    update_served
    expect_served "release2/bin/kiv_client.$(base_tag release2/bin/kiv_client "$installed").zst" \
      "release2/db/catalog.db.$(base_tag release2/db/catalog.db "$installed").zst"
    expect_entry_way release2/bin/kiv_client patch
    expect_entry_way release2/db/catalog.db patch
    expect_version_installed 3
  done
}
