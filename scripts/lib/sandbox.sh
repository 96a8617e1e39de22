# A whole deployment of the updater on one machine, in one folder: certificates, the system
# settings file and data folder, an installed release in a program folder, a published release on
# kiv_update_server, a private message bus, a virtual display when Xvfb is there, and the product
# stand-in. Sourced by scripts/demo and by the end-to-end tests; every process it starts is
# recorded and stopped by sandbox_stop.
#
# Before sourcing, set KIV_BIN_DIR (where the build put the programs: src/updater/kiv_update,
# tools/server/kiv_update_server, tools/release/kiv_release, tools/standin/kiv_product_standin)
# and KIV_SOURCE_DIR (the project, for tools/certs/make-certs).
#
# Layout below SANDBOX (the sandbox_init argument):
#   certs/            make-certs output (ca/, client/, server/)
#   etc/              XDG_CONFIG_DIRS of kiv_update: etc/Kivmora/Kivco.ini (0600) and the data
#                     folder etc/Kivmora/Kivco with certificates/ and datasources/
#   program/          the program folder, kiv_update's working folder: installed files,
#                     current.xml, tmp/
#   release/          what the server publishes: updates/current.xml and the files
#   server.ini        kiv_update_server's settings; logs/ holds every process's output
#
# A release gets a trial of SANDBOX_HEALTH_SECONDS (default 1) once installed.

SANDBOX_PIDS=()
SANDBOX_ACCOUNT=update@example.com

sandbox_fail() {
  echo "sandbox: $*" >&2
  return 1
}

# A TCP port on 127.0.0.1 that nothing listens on right now.
sandbox_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# sandbox_init DIR: certificates, keys and settings of a fresh deployment.
sandbox_init() {
  SANDBOX=$1
  mkdir -p "$SANDBOX"/{logs,program/tmp,release/updates}
  SANDBOX_DATA="$SANDBOX/etc/Kivmora/Kivco"
  mkdir -p "$SANDBOX_DATA/certificates" "$SANDBOX_DATA/datasources"
  "$KIV_SOURCE_DIR/tools/certs/make-certs" "$SANDBOX/certs" 127.0.0.1 > "$SANDBOX/logs/make-certs.log" 2>&1 ||
    sandbox_fail "make-certs failed: $(cat "$SANDBOX/logs/make-certs.log")" || return 1
  cp -r "$SANDBOX/certs/client/." "$SANDBOX_DATA/certificates/"

  SANDBOX_PASSWORD=$(openssl rand -hex 16)
  SANDBOX_KEY=$(openssl rand -hex 16)
  SANDBOX_IV=$(openssl rand -hex 16)
  SANDBOX_GATEWAY_PORT=$(sandbox_free_port)
  SANDBOX_FILE_PORT=$(sandbox_free_port)
  SANDBOX_SETTINGS="$SANDBOX/etc/Kivmora/Kivco.ini"
  (umask 077; cat > "$SANDBOX_SETTINGS" <<INI
[Update]
gateway_host=127.0.0.1
gateway_port=$SANDBOX_GATEWAY_PORT
account_name=$SANDBOX_ACCOUNT
account_password=$SANDBOX_PASSWORD
guiding_key=$SANDBOX_KEY
guiding_iv=$SANDBOX_IV
health_seconds=${SANDBOX_HEALTH_SECONDS:-1}
INI
  )
  (umask 077; cat > "$SANDBOX/server.ini" <<INI
[gateway]
address=127.0.0.1
port=$SANDBOX_GATEWAY_PORT
certificates=$SANDBOX/certs/server
read_timeout_ms=10000
[file_server]
port=$SANDBOX_FILE_PORT
[release]
folder=$SANDBOX/release
[accounts]
$SANDBOX_ACCOUNT/password=$SANDBOX_PASSWORD
$SANDBOX_ACCOUNT/user_id=5
INI
  )
}

# sandbox_setting KEY [VALUE]: the deployment's KEY set to VALUE, or taken out without a VALUE.
sandbox_setting() {
  sed -i "/^$1=/d" "$SANDBOX_SETTINGS"
  (($# < 2)) || echo "$1=$2" >> "$SANDBOX_SETTINGS"
}

# sandbox_guiding_file RELEASE OUTPUT [BUILD OPTIONS...] REMOTE=LOCAL...: a guiding file with its
# "UPV" and "local" elements enciphered.
sandbox_guiding_file() {
  local release=$1 output=$2
  shift 2
  "$KIV_BIN_DIR/tools/release/kiv_release" build --release "$release" --output "$output" \
    --encrypt UPV,local --settings "$SANDBOX_SETTINGS" "$@" > /dev/null
}

# sandbox_release_key NAME: a new release key pair, keys/NAME.key and keys/NAME.pem.
sandbox_release_key() {
  mkdir -p "$SANDBOX/keys"
  "$KIV_BIN_DIR/tools/release/kiv_release" keygen --out "$SANDBOX/keys" --name "$1" > /dev/null
}

# sandbox_trust_release_key NAME: the deployment verifies releases with keys/NAME.pem.
sandbox_trust_release_key() {
  mkdir -p "$SANDBOX_DATA/certificates/release-keys"
  cp "$SANDBOX/keys/$1.pem" "$SANDBOX_DATA/certificates/release-keys/"
}

# sandbox_publish RELEASE [BUILD OPTIONS...] REMOTE=LOCAL...: the server's release: each REMOTE
# file (contents "REMOTE of release RELEASE") and its guiding file (sandbox_republish).
sandbox_publish() {
  local release=$1 argument remote
  for argument in "${@:2}"; do
    [[ $argument == *=* ]] || continue
    remote=${argument%%=*}
    mkdir -p "$SANDBOX/release/$(dirname "$remote")"
    echo "$remote of release $release" > "$SANDBOX/release/$remote"
  done
  sandbox_republish "$@"
}

# sandbox_republish RELEASE [BUILD OPTIONS...] REMOTE=LOCAL...: updates/current.xml for the
# release's files as they are now, with each file's size and digest, signed with
# keys/NAME.key for each NAME in $SANDBOX_SIGNING_KEY (names separated by blanks) when that is set.
sandbox_republish() {
  local release=$1 sign=() name
  shift
  for name in ${SANDBOX_SIGNING_KEY:-}; do
    sign+=(--sign "$SANDBOX/keys/$name.key")
  done
  sandbox_guiding_file "$release" "$SANDBOX/release/updates/current.xml" \
    --files "$SANDBOX/release" "${sign[@]}" "$@"
}

# Where a "local" entry lands: its prefix replaced by the folder it stands for.
sandbox_destination() {
  local local=$1
  case "$local" in
    _PROGRAM_FOLDER*) echo "$SANDBOX/program/${local#_PROGRAM_FOLDER}" ;;
    _DATABASE_FOLDER*) echo "$SANDBOX_DATA/datasources/${local#_DATABASE_FOLDER}" ;;
    _CERTIFICATE_FOLDER*) echo "$SANDBOX_DATA/certificates/${local#_CERTIFICATE_FOLDER}" ;;
    *) echo "$SANDBOX/program/$local" ;;
  esac
}

# sandbox_install RELEASE REMOTE=LOCAL...: an installed release: each LOCAL file (contents
# "REMOTE of release RELEASE") and the program folder's current.xml.
sandbox_install() {
  local release=$1 pair destination
  shift
  for pair in "$@"; do
    destination=$(sandbox_destination "${pair#*=}")
    mkdir -p "$(dirname "$destination")"
    echo "${pair%%=*} of release $release" > "$destination"
  done
  sandbox_guiding_file "$release" "$SANDBOX/program/current.xml" "$@"
}

# Starts a process in the background with its output in logs/NAME.log and records it.
sandbox_spawn() {
  local name=$1
  shift
  "$@" > "$SANDBOX/logs/$name.log" 2>&1 &
  SANDBOX_PIDS+=($!)
}

# Waits up to 20 s until logs/NAME.log holds TEXT.
sandbox_wait_for() {
  local name=$1 text=$2 i
  for ((i = 0; i < 200; i++)); do
    grep -q -F -- "$text" "$SANDBOX/logs/$name.log" 2>/dev/null && return 0
    sleep 0.1
  done
  sandbox_fail "$name did not say \"$text\" in time; its log:"$'\n'"$(cat "$SANDBOX/logs/$name.log")"
}

# sandbox_start_product [STAND-IN OPTIONS...]: the bus, the display (when Xvfb is there) and
# the stand-in.
sandbox_start_product() {
  local address display i
  dbus-daemon --session --nofork --nopidfile --print-address=1 > "$SANDBOX/logs/bus.address" \
    2> "$SANDBOX/logs/bus.log" &
  SANDBOX_PIDS+=($!)
  for ((i = 0; i < 100; i++)); do
    address=$(head -n 1 "$SANDBOX/logs/bus.address" 2>/dev/null)
    [[ -n "$address" ]] && break
    sleep 0.1
  done
  [[ -n "$address" ]] || sandbox_fail "dbus-daemon did not start" || return 1
  export DBUS_SYSTEM_BUS_ADDRESS=$address

  unset DISPLAY
  if command -v Xvfb > /dev/null; then
    Xvfb -displayfd 1 -nolisten tcp -screen 0 640x480x24 > "$SANDBOX/logs/display.number" \
      2> "$SANDBOX/logs/display.log" &
    SANDBOX_PIDS+=($!)
    for ((i = 0; i < 100; i++)); do
      display=$(head -n 1 "$SANDBOX/logs/display.number" 2>/dev/null)
      [[ -n "$display" ]] && break
      sleep 0.1
    done
    [[ -n "$display" ]] && export DISPLAY=":$display"
  fi

  sandbox_spawn standin "$KIV_BIN_DIR/tools/standin/kiv_product_standin" "$@"
  sandbox_wait_for standin "STANDIN: ready"
}

# sandbox_start_server: kiv_update_server with the published release.
sandbox_start_server() {
  sandbox_spawn server "$KIV_BIN_DIR/tools/server/kiv_update_server" "$SANDBOX/server.ini"
  sandbox_wait_for server "FILE SERVER: listening on"
}

# sandbox_start_balanced N: N instances of kiv_update_server on the published release behind
# HAProxy, with the configuration of README's "Scaling out behind HAProxy": HAProxy listens on
# the deployment's gateway and file-transfer ports, instance I on ports of its own (server.I.ini,
# logs/server.I.log, its PID in SANDBOX_INSTANCE_PIDS[I]), announcing HAProxy's file-transfer
# port. HAProxy runs in the foreground, logs/haproxy.log.
sandbox_start_balanced() {
  local count=$1 i gateway file servers=() files=()
  SANDBOX_INSTANCE_PIDS=()
  for ((i = 1; i <= count; i++)); do
    gateway=$(sandbox_free_port)
    file=$(sandbox_free_port)
    sed -e "s/^port=$SANDBOX_GATEWAY_PORT\$/port=$gateway/" \
      -e "s/^port=$SANDBOX_FILE_PORT\$/port=$file\nannounced_port=$SANDBOX_FILE_PORT/" \
      "$SANDBOX/server.ini" > "$SANDBOX/server.$i.ini"
    printf '[limits]\nmax_connections_per_source=256\n' >> "$SANDBOX/server.$i.ini"
    chmod 600 "$SANDBOX/server.$i.ini"
    sandbox_start_instance "$i" || return 1
    servers+=("127.0.0.1:$gateway")
    files+=("127.0.0.1:$file")
  done
  # README's configuration for this machine: its addresses and ports replaced, one server
  # line per instance, what only a system service needs (user, daemon) left out and the log
  # on HAProxy's output.
  awk '/^```haproxy$/ { on = 1; next } on && /^```$/ { exit } on' "$KIV_SOURCE_DIR/README.md" |
    sed -e '/^ *\(user\|group\|daemon\)\b/d' -e 's|log /dev/log local0|log stdout format raw local0|' \
      -e "s/192\.0\.2\.10:22000/127.0.0.1:$SANDBOX_GATEWAY_PORT/" \
      -e "s/192\.0\.2\.10:22001/127.0.0.1:$SANDBOX_FILE_PORT/" |
    awk -v servers="${servers[*]}" -v files="${files[*]}" '
      BEGIN { n = split(servers, gateway, " "); split(files, file, " ") }
      # The example server lines give way to one line per instance.
      /^ *server kiv[0-9]+ 192\.0\.2\.[0-9]+:22000 / {
        if (!done_gateway++) for (i = 1; i <= n; i++) { line = $0; sub(/kiv[0-9]+ [0-9.]+:22000/, "kiv" i " " gateway[i], line); print line }
        next }
      /^ *server kiv[0-9]+ 192\.0\.2\.[0-9]+:22001 / {
        if (!done_file++) for (i = 1; i <= n; i++) { line = $0; sub(/kiv[0-9]+ [0-9.]+:22001 track kiv_gateways\/kiv[0-9]+/, "kiv" i " " file[i] " track kiv_gateways/kiv" i, line); print line }
        next }
      { print }' > "$SANDBOX/haproxy.cfg"
  haproxy -c -q -f "$SANDBOX/haproxy.cfg" > "$SANDBOX/logs/haproxy-check.log" 2>&1 ||
    sandbox_fail "README's haproxy.cfg does not hold: $(cat "$SANDBOX/logs/haproxy-check.log")" || return 1
  sandbox_spawn haproxy haproxy -db -f "$SANDBOX/haproxy.cfg"
  SANDBOX_HAPROXY_PID=${SANDBOX_PIDS[-1]}
  for ((i = 0; i < 100; i++)); do
    (exec 3<> "/dev/tcp/127.0.0.1/$SANDBOX_FILE_PORT") 2> /dev/null && return 0
    sleep 0.1
  done
  sandbox_fail "haproxy did not listen in time; its log:"$'\n'"$(cat "$SANDBOX/logs/haproxy.log")"
}

# sandbox_start_instance I: instance I of sandbox_start_balanced, (again) with server.I.ini.
sandbox_start_instance() {
  local i=$1
  sandbox_spawn "server.$i" "$KIV_BIN_DIR/tools/server/kiv_update_server" "$SANDBOX/server.$i.ini"
  SANDBOX_INSTANCE_PIDS[i]=${SANDBOX_PIDS[-1]}
  sandbox_wait_for "server.$i" "FILE SERVER: listening on"
}

# sandbox_start [STAND-IN OPTIONS...]: the product's side, then the server.
sandbox_start() {
  sandbox_start_product "$@" && sandbox_start_server
}

# sandbox_update [WRAPPER...]: one run of kiv_update from the program folder, started through
# WRAPPER when given (a debugger, a shell that sets limits), its console in logs/update.N.log (N
# counts the runs) and on standard output; returns the exit status.
sandbox_update() {
  SANDBOX_RUNS=$((${SANDBOX_RUNS:-0} + 1))
  SANDBOX_UPDATE_LOG="$SANDBOX/logs/update.$SANDBOX_RUNS.log"
  (cd "$SANDBOX/program" && XDG_CONFIG_DIRS="$SANDBOX/etc" timeout 300 \
    "$@" "$KIV_BIN_DIR/src/updater/kiv_update") > "$SANDBOX_UPDATE_LOG" 2>&1
  local status=$?
  cat "$SANDBOX_UPDATE_LOG"
  return $status
}

# Stops, by PID, every process the sandbox started, last first.
sandbox_stop() {
  local i
  for ((i = ${#SANDBOX_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${SANDBOX_PIDS[i]}" 2> /dev/null
    wait "${SANDBOX_PIDS[i]}" 2> /dev/null
  done
  SANDBOX_PIDS=()
}
