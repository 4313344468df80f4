#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests and benchmarks: a temporary folder holds the data,
# the log and the Unix socket; TCP listens on 127.0.0.1 on a free port; fsync is off. The server
# runs as the postgres user when this runs as root (initdb refuses root), else as the caller.
#
#   bash scripts/pgcluster.sh run COMMAND [ARGS...]   start, run the command with the connection
#                                                     in the environment, stop and remove
#   bash scripts/pgcluster.sh start                   start, print the connection as NAME=VALUE
#                                                     lines and leave the cluster running
#   bash scripts/pgcluster.sh stop DIR                stop and remove the cluster in DIR
#   source scripts/pgcluster.sh; orb_pg_start; ...; orb_pg_stop
#   orb_pg_halt / orb_pg_resume                       stop the server and start it again on the
#                                                     same data and port (a server restart)
#
# ORB_PG_MAX_CONNECTIONS sets the server's max_connections (default 200).
#
# With ORB_PG_SSL_CERT and ORB_PG_SSL_KEY naming a server certificate and its key (PEM files),
# the cluster also takes TLS connections with that certificate (a copy of both is kept in its
# folder, readable by the server only).
#
# The connection for the tests: ORB_PG_HOST (the socket folder), ORB_PG_TCP_HOST (127.0.0.1),
# ORB_PG_PORT, ORB_PG_USER, ORB_PG_PASSWORD (random, for this cluster only) and ORB_PG_DATABASE
# (the maintenance database). Every connection, on the socket too, needs the password.

orb_pg_bin() {
  if [[ -n "${ORB_PG_BINDIR:-}" ]]; then echo "$ORB_PG_BINDIR"; return; fi
  local d
  for d in /usr/lib/postgresql/*/bin; do [[ -x "$d/initdb" ]] && { echo "$d"; return; }; done
  command -v initdb >/dev/null && { dirname "$(command -v initdb)"; return; }
  echo "pgcluster: no PostgreSQL server binaries (initdb) found" >&2
  return 1
}

orb_pg_as_owner() {
  if [[ $EUID -eq 0 ]]; then (cd "$ORB_PG_DIR" && runuser -u postgres -- "$@"); else "$@"; fi
}

orb_pg_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null \
    || echo $((20000 + RANDOM % 20000))
}

# Starts the server of the cluster in $ORB_PG_DIR with the binaries $1 on port $2; with TLS when
# the cluster was made with a server certificate (kept in its folder).
orb_pg_server_start() {
  local tls=""
  if [[ -f "$ORB_PG_DIR/server.crt" ]]; then
    tls="-c ssl=on -c ssl_cert_file=$ORB_PG_DIR/server.crt -c ssl_key_file=$ORB_PG_DIR/server.key"
  fi
  orb_pg_as_owner "$1/pg_ctl" -D "$ORB_PG_DIR/data" -l "$ORB_PG_DIR/server.log" -w -t 30 \
    -o "-c listen_addresses=127.0.0.1 -c port=$2 -c unix_socket_directories=$ORB_PG_DIR \
        -c fsync=off -c synchronous_commit=off -c full_page_writes=off \
        -c max_connections=${ORB_PG_MAX_CONNECTIONS:-200} $tls" \
    start >/dev/null
}

orb_pg_start() {
  local bin
  bin=$(orb_pg_bin) || return 1
  ORB_PG_DIR=$(mktemp -d /tmp/orbpg.XXXXXX) || return 1
  if [[ $EUID -eq 0 ]]; then chown postgres: "$ORB_PG_DIR"; fi
  chmod 700 "$ORB_PG_DIR"
  local pw
  pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  (umask 077; printf '%s\n' "$pw" > "$ORB_PG_DIR/pwfile")
  if [[ $EUID -eq 0 ]]; then chown postgres: "$ORB_PG_DIR/pwfile"; fi
  if ! orb_pg_as_owner "$bin/initdb" -D "$ORB_PG_DIR/data" -U postgres --auth=scram-sha-256 \
      --pwfile="$ORB_PG_DIR/pwfile" -E UTF8 --locale=C.UTF-8 >"$ORB_PG_DIR/initdb.log" 2>&1; then
    echo "pgcluster: initdb failed:" >&2; cat "$ORB_PG_DIR/initdb.log" >&2
    return 1
  fi
  rm -f "$ORB_PG_DIR/pwfile"
  if [[ -n "${ORB_PG_SSL_CERT:-}" || -n "${ORB_PG_SSL_KEY:-}" ]]; then
    if ! install -m 600 "${ORB_PG_SSL_CERT:-}" "$ORB_PG_DIR/server.crt" ||
        ! install -m 600 "${ORB_PG_SSL_KEY:-}" "$ORB_PG_DIR/server.key"; then
      echo "pgcluster: ORB_PG_SSL_CERT and ORB_PG_SSL_KEY must both name readable files" >&2
      return 1
    fi
    if [[ $EUID -eq 0 ]]; then chown postgres: "$ORB_PG_DIR/server.crt" "$ORB_PG_DIR/server.key"; fi
  fi
  local port tries=0
  while :; do
    port=$(orb_pg_free_port)
    if orb_pg_server_start "$bin" "$port"; then
      break
    fi
    tries=$((tries + 1))
    if [[ $tries -ge 3 ]]; then
      echo "pgcluster: the server did not start:" >&2; tail -20 "$ORB_PG_DIR/server.log" >&2
      return 1
    fi
  done
  export ORB_PG_DIR ORB_PG_BIN="$bin"
  export ORB_PG_HOST="$ORB_PG_DIR" ORB_PG_TCP_HOST=127.0.0.1 ORB_PG_PORT="$port"
  export ORB_PG_USER=postgres ORB_PG_PASSWORD="$pw" ORB_PG_DATABASE=postgres
  echo "pgcluster: PostgreSQL running in $ORB_PG_DIR (socket there, 127.0.0.1:$port)"
}

# Stops the server as an administrator does (its clients' sessions are ended), keeping the data.
orb_pg_halt() {
  orb_pg_as_owner "${ORB_PG_BIN:-$(orb_pg_bin)}/pg_ctl" -D "$ORB_PG_DIR/data" -m fast -w -t 30 stop >/dev/null
}

# Starts the halted server again on the same data and port.
orb_pg_resume() {
  orb_pg_server_start "${ORB_PG_BIN:-$(orb_pg_bin)}" "$ORB_PG_PORT"
}

orb_pg_stop() {
  [[ -n "${ORB_PG_DIR:-}" && -d "$ORB_PG_DIR" ]] || return 0
  if [[ -f "$ORB_PG_DIR/data/postmaster.pid" ]]; then
    orb_pg_as_owner "${ORB_PG_BIN:-$(orb_pg_bin)}/pg_ctl" -D "$ORB_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$ORB_PG_DIR"
  unset ORB_PG_DIR ORB_PG_HOST ORB_PG_TCP_HOST ORB_PG_PORT ORB_PG_USER ORB_PG_PASSWORD ORB_PG_DATABASE
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  case "${1:-}" in
    start)
      if ! orb_pg_start >&2; then
        orb_pg_stop
        exit 1
      fi
      for v in ORB_PG_DIR ORB_PG_BIN ORB_PG_HOST ORB_PG_TCP_HOST ORB_PG_PORT ORB_PG_USER ORB_PG_PASSWORD \
          ORB_PG_DATABASE; do
        printf '%s=%s\n' "$v" "${!v}"
      done
      exit 0
      ;;
    stop)
      if [[ $# -ne 2 || "$2" != /tmp/orbpg.* ]]; then
        echo "usage: bash scripts/pgcluster.sh stop DIR (a folder start made)" >&2
        exit 2
      fi
      ORB_PG_DIR=$2
      orb_pg_stop
      exit 0
      ;;
  esac
  if [[ "${1:-}" != run || $# -lt 2 ]]; then
    echo "usage: bash scripts/pgcluster.sh run|start|stop ..." >&2
    exit 2
  fi
  shift
  trap orb_pg_stop EXIT
  orb_pg_start
  set +e
  "$@"
  exit $?
fi
