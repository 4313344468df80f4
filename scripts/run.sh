#!/usr/bin/env bash
# Installs what is missing, builds the runtime and the administrator's tool, and prepares the
# client folder ./client/ with the embedded database's tables. The launcher itself comes with a
# later change.
# BUILD_DIR overrides the build folder (default: build/ in the repository).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
client_dir=$root/client

bash "$root/scripts/deps.sh"

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$(nproc)" --target orbrt orbadm

mkdir -p "$client_dir"
"$build_dir/tools/orbadm" --db "$client_dir/orbdesk.db" create

cat <<MSG

The launcher (Orbdesk) is not part of this version yet; it arrives with a later change.
For now this command builds the runtime and the administrator's tool (orbadm) and creates the
tables of the demo database, still empty, in $client_dir/orbdesk.db.

Look at them with:
  $build_dir/tools/orbadm --db $client_dir/orbdesk.db tables
MSG
