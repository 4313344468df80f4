#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (headless), the server engine's
# against a throw-away PostgreSQL cluster (scripts/pgcluster.sh) that is removed at the end, also
# when a test fails. BUILD_DIR overrides the build folder (default: build/ in the repository).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
# shellcheck source=pgcluster.sh
source "$root/scripts/pgcluster.sh"
trap 'orb_pg_stop; rm -rf "$XDG_RUNTIME_DIR"' EXIT
orb_pg_start

cd "$build_dir"
ctest --output-on-failure -j"$(nproc)"

# A short bounded fuzzing run (a few seconds per target, from the committed seed corpora) in a
# clang build of its own. Without clang's libFuzzer the step is passed over with a note: the
# normal build never needs clang.
fuzz_dir=${FUZZ_BUILD_DIR:-$build_dir-fuzz}
if command -v clang++ >/dev/null && echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  cmake -S "$root" -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DORB_BUILD_FUZZ=ON -DORB_BUILD_BENCH=OFF
  cmake --build "$fuzz_dir" -j"$(nproc)" --target fuzz
  ctest --test-dir "$fuzz_dir" --output-on-failure -L fuzz
else
  echo "test.sh: clang++ with libFuzzer is missing; the fuzzing run is passed over" >&2
fi
