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

# update_killed_at FUNCTION [SKIP]: runs kiv_update under the debugger and kills it (SIGKILL, no
# chance to clean up) the (SKIP+1)th time it enters FUNCTION, as a power cut or an impatient
# administrator might at any instant.
update_killed_at() {
  local function=$1 skip=${2:-0}
  sandbox_update env ASAN_OPTIONS=detect_leaks=0 gdb -q -batch -ex "break $function" \
    -ex "ignore 1 $skip" -ex run -ex kill --args > /dev/null
  grep -q -E "(^|hit )Breakpoint 1, " "$SANDBOX_UPDATE_LOG" || fail "kiv_update was not stopped in $function"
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

# The service runs: its last stop or start left the unit active.
expect_service_running() {
  local last
  last=$(grep -E "StopAService|StartAService" "$SANDBOX/logs/standin.log" | tail -n 1)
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
  local taken_destination="its destination is another entry's, the installed guiding file's, the installation journal's, or a temporary name of one of them"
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
