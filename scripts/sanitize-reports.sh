#!/usr/bin/env bash
# After a ctest run in a sanitizer build (ORB_SANITIZE): prints every report the checked processes
# wrote to <build>/sanitizer-reports and fails when there is one.
set -euo pipefail
dir=${1:?usage: sanitize-reports.sh <sanitizer build folder>}/sanitizer-reports
shopt -s nullglob
reports=("$dir"/*)
if ((${#reports[@]} == 0)); then
  echo "sanitize-reports.sh: no sanitizer report in $dir"
  exit 0
fi
for r in "${reports[@]}"; do
  echo "==== $r"
  cat "$r"
done
echo "sanitize-reports.sh: ${#reports[@]} sanitizer report(s) in $dir" >&2
exit 1
