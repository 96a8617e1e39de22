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

scenario_failed_installation_rolls_back() {
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client \
    release1/db/catalog.db=_DATABASE_FOLDER/catalog.db
  cp "$SANDBOX/program/current.xml" "$SANDBOX/installed.xml"
  # The third entry finds a set-aside file of an older failure: the first two are in place by then.
  echo "left over" > "$SANDBOX_DATA/datasources/catalog.db~"
  sandbox_publish 2 "${RELEASE2[@]}"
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

scenario_release_key_rotation() {
  sandbox_release_key old || return
  sandbox_release_key new || return
  sandbox_trust_release_key old
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  # Release 2, signed with the old key, ships the new key.
  local release2=(release2/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
    release2/keys/new.pem=_CERTIFICATE_FOLDER/release-keys/new.pem)
  sandbox_publish 2 "${release2[@]}"
  cp "$SANDBOX/keys/new.pem" "$SANDBOX/release/release2/keys/new.pem"
  SANDBOX_SIGNING_KEY=old sandbox_republish 2 "${release2[@]}"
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
  expect_line "WARNING: Releases are not verified: no release key in $SANDBOX_DATA/certificates/release-keys"
  expect_release2_installed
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
  sandbox_start "${BROKEN_RELEASE2[@]}" --broken-after-ms 1000 || return
  update
  expect_line "Restarting service..."
  expect_line "Trying release 2: the service must stay active for 3 seconds..."
  expect_release2_refused "the service is failed" -73

  # The server still offers release 2: nothing is fetched and the service is left alone.
  local served service_calls
  served=$(count_in "$SANDBOX/logs/server.log" "release2/")
  service_calls=$(grep -c -E "StopAService|StartAService" "$SANDBOX/logs/standin.log")
  update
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
  update
  expect_line "Trying release 3: the service must stay active for 3 seconds..."
  expect_line "Release 3 passed its trial"
  expect_content "$SANDBOX/program/bin/kiv_client" "release3/bin/kiv_client of release 3"
  expect_missing "$SANDBOX/program/kiv_update.state"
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
