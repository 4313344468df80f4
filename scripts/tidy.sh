#!/usr/bin/env bash
# The source checks of .clang-tidy (clang-tidy 14): no function over the cognitive complexity bound
# and none of the faults the chosen checks find. Exits 1, with the findings, when a file fails.
#
#   bash scripts/tidy.sh            the C++ sources changed since the merge base with main (and
#                                   those changed in the work tree), as the test command runs it
#   bash scripts/tidy.sh --all      every source of the build: about 5 minutes on 2 cores
#
# The compile commands come from a configured build folder (BUILD_DIR, default build/), which
# writes compile_commands.json; a build has to have run once, as the sources include generated
# files. A changed header is checked through the sources of the build that include it by its name.
# TIDY_BASE names the commit to compare with instead of the merge base; on main itself (the merge
# base is the commit checked out) the changes of its last commit are checked. TIDY_JOBS: how many
# files at once (default: the processors there are).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build_dir=${BUILD_DIR:-$root/build}
clang_tidy=${CLANG_TIDY:-clang-tidy-14}
jobs=${TIDY_JOBS:-$(nproc)}
database=$build_dir/compile_commands.json

if ! command -v "$clang_tidy" >/dev/null; then
  echo "tidy.sh: $clang_tidy is missing (apt-get install clang-tidy-14)" >&2
  exit 2
fi
if [ ! -f "$database" ]; then
  echo "tidy.sh: $database is missing: configure and build $build_dir first" >&2
  exit 2
fi

folders='bench|contracts|exmodules|keystead|orbdesk|plugins|quickhop|runtime|tests|tools|varnik'
# The sources the build compiles, as absolute paths, generated ones (in the build folder) left out.
mapfile -t compiled < <(python3 -c '
import json, os, re, sys
root, pattern = sys.argv[2], re.compile("^(" + sys.argv[3] + ")/")
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if pattern.match(relative): print(path)
' "$database" "$root" "$folders" | sort -u)

files=()
if [ "${1:-}" != "--all" ] && ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "tidy.sh: not in a git work tree, so nothing tells what changed: checking every source"
  set -- --all
fi
if [ "${1:-}" = "--all" ]; then
  files=("${compiled[@]}")
else
  base=${TIDY_BASE:-$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)}
  if [ -z "${TIDY_BASE:-}" ] && [ "$(git rev-parse "$base")" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse HEAD^ 2>/dev/null || git rev-parse HEAD)
  fi
  mapfile -t changed < <({
    git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'
    git ls-files --others --exclude-standard -- '*.cpp' '*.h'
  } | grep -E "^($folders)/" | sort -u)
  declare -A wanted=()
  for file in "${changed[@]}"; do
    case $file in
      *.cpp) wanted[$root/$file]=1 ;;
      *.h)
        name=$(basename "$file")
        for source in "${compiled[@]}"; do
          if grep -qE "^#include [\"<]([^\">]*/)?${name//./\\.}[\">]" "$source"; then wanted[$source]=1; fi
        done ;;
    esac
  done
  for source in "${compiled[@]}"; do
    if [ -n "${wanted[$source]:-}" ]; then files+=("$source"); fi
  done
  echo "tidy.sh: ${#files[@]} source(s) changed since $(git rev-parse --short "$base")"
fi

if ((${#files[@]} == 0)); then exit 0; fi
# One clang-tidy per source, several at once; a source's findings are printed together when it
# fails, and the run fails when any does.
check_one() {
  local out
  if out=$("$clang_tidy" -p "$build_dir" --quiet "$1" 2>&1); then return 0; fi
  printf '%s\n' "$out" | grep -v '^[0-9]* warnings\? generated\.$' >&2
  return 1
}
export -f check_one
export clang_tidy build_dir
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'check_one "$0"'; then
  echo "tidy.sh: findings above (.clang-tidy says what is checked)" >&2
  exit 1
fi
echo "tidy.sh: ${#files[@]} source(s) pass"
