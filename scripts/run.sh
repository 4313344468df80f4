#!/usr/bin/env bash
# Installs what is missing, builds everything, prepares the client folder ./client/ on first use
# and starts the launcher Orbdesk there.
#
# ./client/ holds links to the built programs, plug-ins, module programs and message catalogue
# (renewed on every run), and the client's own files, made once and then left alone: the client
# configuration SysCFG.Dat, the skin settings Skins.Dat and the embedded database orbdesk.db
# filled with the demo data set (which stores only password hashes: the site key site.key comes
# with the first encrypted password). Delete ./client/ to start afresh.
# A system upgrade cannot write into the build through these links: it replaces the client
# folder's own entry (the copy is renamed over the link) and never what the link points at, so the
# build and every other client linked to it stay as they are; the next run puts the link back.
#
# ./client/orbadm is a link to the administrator's tool of the build, so the commands of the
# guides run as `client/orbadm ...` from the repository.
#
# BUILD_DIR overrides the build folder (default: build/ in the repository; one configured already
# keeps its options), CLIENT_DIR the client folder (default: client/ in the repository); JOBS the
# number of parallel compile jobs. Arguments are handed to the launcher (user id, password,
# language).
#
#   bash scripts/run.sh --screenshot FILE [USER PASSWORD LANGUAGE]
#
# needs no display: it starts the launcher with those arguments on a virtual 1280x800 screen
# (Xvfb), waits until it has logged on, saves the screen as FILE (PNG), prints the session, logs
# the launcher off and ends. Exit status 1 when it did not log on within 60 s (FILE then shows
# what it showed, the log-on dialog say).
set -euo pipefail

shot=""
if [ "${1:-}" = "--screenshot" ]; then
  if [ $# -ne 2 ] && [ $# -ne 5 ]; then
    echo "usage: bash scripts/run.sh --screenshot FILE [USER PASSWORD LANGUAGE]" >&2
    exit 2
  fi
  shot=$(realpath -m -- "$2")
  shift 2
fi

root=$(cd -P "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
client_dir=$(realpath -m -- "${CLIENT_DIR:-$root/client}")
jobs=${JOBS:-$(nproc)}

bash "$root/scripts/deps.sh"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORB_BUILD_BENCH=OFF
fi
cmake --build "$build_dir" -j"$jobs"

mkdir -p "$client_dir"
# The built files of the client directory, as links (programs find their libraries beside the
# real files). The client's own files are never links.
for f in "$build_dir"/client/*; do
  name=$(basename "$f")
  case "$name" in
    orbdesk.db|orbdesk.db-*|SysCFG.Dat|Skins.Dat|site.key|*.lock) continue ;;
  esac
  ln -sfn "$f" "$client_dir/$name"
done

if [ ! -e "$client_dir/SysCFG.Dat" ]; then
  cat > "$client_dir/SysCFG.Dat" <<'CFG'
; Client configuration. Without FS_HOST the embedded database orbdesk.db of this folder is used.
APP_MODE=SYS
SYSTITLE=Orbdesk Demo
LANGUAGE=0
CFG
fi
if [ ! -e "$client_dir/Skins.Dat" ]; then
  cat > "$client_dir/Skins.Dat" <<'SKINS'
; Skin settings. ORBDESK_FONTSIZE empty: the font of the language ("10.DejaVu Sans" in English).
ORBDESK_FONTSIZE=
ORBDESK_BGPICS=
SKINS
fi
if [ ! -e "$client_dir/orbdesk.db" ]; then
  ORBDESK_CLIENT_DIR="$client_dir" "$build_dir/tools/orbadm" --db "$client_dir/orbdesk.db" demo
fi

# The administrator's tool within reach of the guides' commands.
ln -sfn "$build_dir/tools/orbadm" "$client_dir/orbadm"

export ORBDESK_CLIENT_DIR="$client_dir"

# The open log-ons of the launcher in the demo database, as `orbadm sessions` lists them.
live_launchers() {
  "$client_dir/orbadm" --db "$client_dir/orbdesk.db" sessions 2>/dev/null | awk '/ORBDESK/ && $NF == "live"' || true
}

if [ -n "$shot" ]; then
  if [ -n "$(live_launchers)" ]; then
    echo "run.sh: a launcher is logged on in $client_dir already; log it off first (orbadm logoff --all)" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$shot")"
  # Inside the virtual screen: start, wait for the log-on, take the picture, log off.
  # shellcheck disable=SC2016
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
    set -u
    client_dir=$1 shot=$2
    shift 2
    "$client_dir/ORBDESK.EXE" "$@" &
    pid=$!
    session=""
    for _ in $(seq 120); do
      session=$("$client_dir/orbadm" --db "$client_dir/orbdesk.db" sessions 2>/dev/null | awk "/ORBDESK/ && \$NF == \"live\"")
      [ -n "$session" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    sleep 2   # the window drawn
    import -window root "$shot" || { kill "$pid" 2>/dev/null; exit 1; }
    echo "saved $shot"
    if [ -n "$session" ]; then
      echo "logged on: $session"
      "$client_dir/orbadm" --db "$client_dir/orbdesk.db" logoff "$(awk "{print \$1}" <<<"$session")" >/dev/null
      wait "$pid"
      exit 0
    fi
    echo "run.sh: the launcher did not log on within 60 s; $shot shows what it showed" >&2
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 1
  ' run.sh "$client_dir" "$shot" "$@"
  exit $?
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat <<MSG

The client folder is ready: $client_dir
There is no display here (DISPLAY is not set). The launcher needs one; without it this takes a
picture of the launcher logged on (on a virtual screen) and ends it again:

  bash scripts/run.sh --screenshot shot.png ADMIN 'Admin#2026' 0

From a desktop session, bash scripts/run.sh starts it.
Demo users: ADMIN (password Admin#2026) and CLERK (password Clerk#2026).
The administrator's tool: $client_dir/orbadm (see docs/administration.md).
MSG
  exit 0
fi
exec "$client_dir/ORBDESK.EXE" "$@"
