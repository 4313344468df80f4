#!/usr/bin/env bash
# Installs what is missing, builds everything, prepares the client folder ./client/ on first use
# and starts the launcher Orbdesk there.
#
# ./client/ holds links to the built programs, plug-ins, module programs and message catalogue
# (renewed on every run), and the client's own files, made once and then left alone: the client
# configuration SysCFG.Dat, the skin settings Skins.Dat, the site key site.key and the embedded
# database orbdesk.db filled with the demo data set. Delete ./client/ to start afresh.
# A system upgrade cannot write into the build through these links: it replaces the client
# folder's own entry (the copy is renamed over the link) and never what the link points at, so the
# build and every other client linked to it stay as they are; the next run puts the link back.
#
# BUILD_DIR overrides the build folder (default: build/ in the repository); JOBS the number of
# parallel compile jobs. Arguments are handed to the launcher (user id, password, language).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
client_dir=$root/client
jobs=${JOBS:-$(nproc)}

bash "$root/scripts/deps.sh"

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORB_BUILD_BENCH=OFF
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

export ORBDESK_CLIENT_DIR="$client_dir"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat <<MSG

The client folder is ready: $client_dir
There is no display here (DISPLAY is not set). Start the launcher under a virtual one with:

  ORBDESK_CLIENT_DIR=$client_dir xvfb-run -a -s "-screen 0 1280x800x24" $client_dir/ORBDESK.EXE

or from a desktop session with:  bash scripts/run.sh
Demo users: ADMIN (password Admin#2026) and CLERK (password Clerk#2026).
MSG
  exit 0
fi
exec "$client_dir/ORBDESK.EXE" "$@"
