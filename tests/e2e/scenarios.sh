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
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_publish 2 "${RELEASE2[@]}"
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
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_publish 2 "${RELEASE2[@]}"
  sandbox_start_product || return
  update
  expect_line "Checking for updates... NOT AVAILABLE, return code: -41"
  expect_no_line "Downloading updates..."
  expect_console_text "COMMUNICATOR ERROR: Error connecting to remote machine at Reconnection"
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_no_standin "StopAService"
}

scenario_missing_remote() {
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_publish 2 "${RELEASE2[@]}"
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
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_publish 2 "${RELEASE2[@]}"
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
  expect_no_line "Restarting service..."
  expect_content "$SANDBOX/program/bin/kiv_client" "release1/bin/kiv_client of release 1"
  expect_content "$SANDBOX/program/bin/kiv_client~" "left over"
  expect_standin "StopAService(0) -> true"
  expect_no_standin "StartAService"
}

scenario_stop_refused() {
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_publish 2 "${RELEASE2[@]}"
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
  sandbox_install 1 release1/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client
  sandbox_publish 2 "${RELEASE2[@]}"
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
