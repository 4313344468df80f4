#!/usr/bin/env bash
# Checks that every C++ source of the source folders is formatted as .clang-format says. Lists the
# files that are not and exits 1; exits 0 when all are. Changes no file: to format one, run
#   clang-format -i FILE
# CLANG_FORMAT names the program (default: clang-format).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format.sh: $clang_format is missing (apt-get install clang-format)" >&2
  exit 2
fi

folders=(bench contracts exmodules keystead orbdesk plugins quickhop runtime tests tools varnik)
unformatted=()
while IFS= read -r -d '' file; do
  if ! "$clang_format" --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null | sort -z)

if ((${#unformatted[@]} > 0)); then
  echo "check-format.sh: ${#unformatted[@]} file(s) not formatted as .clang-format says:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format.sh: every C++ source is formatted"
