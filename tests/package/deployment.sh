# shellcheck shell=bash disable=SC2034  # the variables are for the scripts that source this
# A deployment at the places the packages' units use, for the package tests: the updater's
# settings and data folder in /etc/xdg/Kivmora, the product in /opt/kivstor, the server's
# configuration in /etc/kiv-update-server and its release in /srv/kiv-update-server. Sourced
# after scripts/lib/sandbox.sh and tests/e2e/scenarios.sh, by a script that defines fail.
#
# The sandbox makes the deployment with the installed programs (make-certs, kiv_release); the
# stand-in from a build tree plays the product. Its folders are mounted over the real places,
# so the caller runs where mounts are throwaway (a private mount namespace, a container).

server_user=_kiv-update-server
server_etc=/etc/kiv-update-server
release_folder=/srv/kiv-update-server
settings=/etc/xdg/Kivmora/Kivco.ini
data=/etc/xdg/Kivmora/Kivco
program=/opt/kivstor
enabled_link=/etc/systemd/system/timers.target.wants/kiv-update.timer

# deployment_init WORK STANDIN: certificates, settings and release 2 published, in place.
deployment_init() {
  local work=$1 standin=$2
  mkdir -p "$work/bin/tools/release" "$work/bin/tools/standin" "$work/source/tools/certs"
  ln -sf /usr/bin/kiv_release "$work/bin/tools/release/kiv_release"
  ln -sf "$standin" "$work/bin/tools/standin/kiv_product_standin"
  ln -sf /usr/bin/make-certs "$work/source/tools/certs/make-certs"
  KIV_BIN_DIR=$work/bin
  KIV_SOURCE_DIR=$work/source
  sandbox_init "$work/sandbox" || return 1
  mkdir -p /etc/xdg "$program" "$release_folder"
  mount --bind "$SANDBOX/etc" /etc/xdg &&
    mount --bind "$SANDBOX/program" "$program" &&
    mount --bind "$SANDBOX/release" "$release_folder" || return 1
  sandbox_publish 2 "${RELEASE2[@]}"
}

# deployment_server_config WORK: the server's certificates in place, owned by its user, and
# its configuration in WORK/server.ini, for install_server_ini.
deployment_server_config() {
  local work=$1
  install -d -o "$server_user" -g "$server_user" -m 700 "$server_etc/certificates"
  install -o "$server_user" -g "$server_user" -m 600 "$SANDBOX"/certs/server/* "$server_etc/certificates/"
  (umask 077; cat > "$work/server.ini" <<INI
[gateway]
address=127.0.0.1
port=$SANDBOX_GATEWAY_PORT
certificates=$server_etc/certificates
read_timeout_ms=10000
[file_server]
port=$SANDBOX_FILE_PORT
[release]
folder=$release_folder
[accounts]
$SANDBOX_ACCOUNT/password=$SANDBOX_PASSWORD
$SANDBOX_ACCOUNT/user_id=5
INI
  )
  DEPLOYMENT_SERVER_INI=$work/server.ini
}

# install_server_ini MODE: the server's configuration in place with MODE, owned by its user.
install_server_ini() {
  install -o "$server_user" -g "$server_user" -m "$1" "$DEPLOYMENT_SERVER_INI" "$server_etc/server.ini"
}

# Every file of release 2 in its place and its guiding file installed.
expect_release2_in_place() {
  local pair local_name destination
  for pair in "${RELEASE2[@]}"; do
    local_name=${pair#*=}
    case "$local_name" in
      _PROGRAM_FOLDER*) destination=$program/${local_name#_PROGRAM_FOLDER} ;;
      _DATABASE_FOLDER*) destination=$data/datasources/${local_name#_DATABASE_FOLDER} ;;
      _CERTIFICATE_FOLDER*) destination=$data/certificates/${local_name#_CERTIFICATE_FOLDER} ;;
    esac
    [[ "$(cat "$destination" 2>&1)" == "${pair%%=*} of release 2" ]] ||
      fail "$destination does not hold ${pair%%=*} of release 2"
  done
  cmp -s "$program/current.xml" "$release_folder/updates/current.xml" ||
    fail "release 2's guiding file is not installed"
}

# install_packages DEB...: installs them with apt-get, its output in $work/apt.log.
install_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" \
    > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install $*"; return 1; }
}

# expect_bad_settings_ignored WORK RUN: with the settings file missing, then readable by its
# group, one run through "RUN NAME" writes one line naming the file and leaves the program folder
# as it was. The settings file is back in place afterwards.
expect_bad_settings_ignored() {
  local work=$1 run=$2 case
  rm -rf "$work/before"
  cp -a "$program" "$work/before"
  for case in missing group-readable; do
    mv "$settings" "$work/settings.ini"
    [[ $case == missing ]] || install -m 640 "$work/settings.ini" "$settings"
    "$run" "bad-$case"
    [[ $(wc -l < "$SANDBOX_UPDATE_LOG") -eq 1 ]] && grep -q -F "$settings" "$SANDBOX_UPDATE_LOG" ||
      fail "$case settings: not one line naming $settings: $(cat "$SANDBOX_UPDATE_LOG")"
    diff -r "$work/before" "$program" > /dev/null || fail "$case settings: the program folder changed"
    rm -f "$settings"
    mv "$work/settings.ini" "$settings"
  done
}
