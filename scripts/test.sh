#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (headless), the server engine's
# against a throw-away PostgreSQL cluster (scripts/pgcluster.sh) that is removed at the end, also
# when a test fails. BUILD_DIR overrides the build folder (default: build/ in the repository);
# CLANG_BUILD_DIR the clang build's (default: BUILD_DIR-clang).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"

# The compiler cache (CMakeLists.txt) is keyed on paths relative to the repository, so a clean
# clone elsewhere, or another work tree, reuses the objects an earlier build of the same sources
# made; the debug information then names the folder that first built an object.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

# The source checks first, as they take seconds: includes that cross a layer the wrong way, session
# globals and message ids written out instead of named, READMEs that do not name their folders'
# files as they are, and C++ sources not formatted as .clang-format says.
bash "$root/scripts/check-layers.sh"
bash "$root/scripts/check-names.sh"
bash "$root/scripts/check-readmes.sh"
bash "$root/scripts/check-format.sh"

# Warnings are errors in this build (ORB_WERROR); the sanitizer builds below only report them.
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORB_WERROR=ON
cmake --build "$build_dir" -j"$(nproc)"

# The clang-tidy checks (.clang-tidy: the complexity bound and a few fault checks) on the C++
# sources changed since the merge base with main; all of them take about 5 minutes on 2 cores,
# so a developer runs `bash scripts/tidy.sh --all` for that.
BUILD_DIR="$build_dir" bash "$root/scripts/tidy.sh"

# The whole tree compiles with clang as well (Debian 12's clang 14), warnings as errors too. Compile
# only: nothing of this build runs, so it is built without optimisation or debug information, the
# least work that still passes every source through clang's checks. The folder stays between
# runs and the objects are in the compiler cache, so unchanged sources cost nothing.
clang_dir=${CLANG_BUILD_DIR:-$build_dir-clang}
cmake -S "$root" -B "$clang_dir" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" -DORB_WERROR=ON
cmake --build "$clang_dir" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
# shellcheck source=pgcluster.sh
source "$root/scripts/pgcluster.sh"
trap 'orb_pg_stop; rm -rf "$XDG_RUNTIME_DIR"' EXIT
orb_pg_start

# Most tests wait more than they compute (a server's answer, a lock-out's slow-down, a program
# started and ended), so on a small machine twice as many run at once as there are cores; on a
# large one, one per core (thirty at once under the address checks starved the server-restart
# test's launchers past their reconnect time).
cores=$(nproc)
test_jobs=$((cores < 4 ? cores * 2 : cores))
cd "$build_dir"
ctest --output-on-failure -j"$test_jobs"

# The whole suite once more in a build with the address and undefined-behaviour checks
# (ORB_SANITIZE; g++ like the normal build). Every program a test starts is checked too; a
# report fails its test, and sanitize-reports.sh fails the run when any process wrote one.
sanitize_dir=${SANITIZE_BUILD_DIR:-$build_dir-asan}
cmake -S "$root" -B "$sanitize_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORB_SANITIZE="address;undefined" \
  -DORB_BUILD_BENCH=OFF
cmake --build "$sanitize_dir" -j"$(nproc)"
sanitize_status=0
ctest --test-dir "$sanitize_dir" --output-on-failure -j"$test_jobs" || sanitize_status=$?
bash "$root/scripts/sanitize-reports.sh" "$sanitize_dir" || sanitize_status=1
if ((sanitize_status != 0)); then exit "$sanitize_status"; fi

# The thread checks on what runs in more than one thread or process at once: the table engine's
# tests (record locks between processes, concurrent appenders, walks while another client
# writes), the dynamic variables' concurrency test and the load driver (a few launcher clients
# for a few seconds on each engine). Only these targets are built; Qt is not built with the
# thread checks, so the Qt-heavy tests stay in the build above.
tsan_dir=${TSAN_BUILD_DIR:-$build_dir-tsan}
cmake -S "$root" -B "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORB_SANITIZE=thread -DORB_BUILD_BENCH=ON
cmake --build "$tsan_dir" -j"$(nproc)" --target test_table table_worker test_value bench_load
ctest --test-dir "$tsan_dir" --output-on-failure -j"$(nproc)" \
  -R '^(Engines/(TableTest|LockTest)\.|Variables\.|LoadDriver\.)' || sanitize_status=$?
bash "$root/scripts/sanitize-reports.sh" "$tsan_dir" || sanitize_status=1
if ((sanitize_status != 0)); then exit "$sanitize_status"; fi

# A short bounded fuzzing run (a few seconds per target, from the committed seed corpora) in a
# clang build of its own (with the fuzzer's hooks, so it shares nothing with the clang build
# above). Without clang's libFuzzer the step is passed over with a note.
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
