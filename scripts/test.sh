#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers, starts the
# JACK test rig and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh test
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
# KV_TEST_BUILD_TYPE=RelWithDebInfo (or Release) runs the same tests in an
# optimised build without the sanitizers, in build-relwithdebinfo/ (or
# build-release/), where a test that counts on the build's speed shows.
build_type=${KV_TEST_BUILD_TYPE:-Debug}
if [ "$build_type" = Debug ]; then
  build=build-test sanitize=ON
else
  build=build-${build_type,,} sanitize=OFF
fi
# Ninja compiles a library's sources while the libraries below it still
# link, where make waits for each; a folder configured before keeps its
# generator.
generator() { [ -f "$1/CMakeCache.txt" ] || echo -GNinja; }
# The libraries are shared: one copy for all test programs, not one linked into each.
cmake -S . -B "$build" $(generator "$build") -DCMAKE_BUILD_TYPE="$build_type" -DKV_SANITIZE=$sanitize \
  -DKV_BUILD_TESTS=ON -DKV_SHARED_LIBS=ON >/dev/null
# Libraries link only downward: fail on a cycle before anything is built.
bash scripts/check_layers.sh "$build"
bash scripts/check_no_process_events.sh
bash scripts/check_no_record_writes.sh
bash scripts/check_engine_door.sh
# The fuzzers need clang; ctest runs them briefly over their seed corpora.
cmake -S . -B build-fuzz $(generator build-fuzz) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF >/dev/null
# The fuzzers and (for a full run, not when ctest is asked for a selection)
# the ThreadSanitizer programs build beside the main build, with half as many
# jobs: they fill the cores its links and its last long compiles leave idle.
jobs=$(nproc) side_jobs=$(( ($(nproc) + 1) / 2 ))
side_log=$build/side-builds.log
mkdir -p "$build"
# ctest runs the ThreadSanitizer programs (tests/tsan_tests.cmake) only once
# this run has built them.
rm -f "$build/tsan-ready"
(
  cmake --build build-fuzz -j"$side_jobs" --target kv_fuzzers
  if [ $# -eq 0 ]; then
    KV_TSAN_JOBS=$side_jobs KV_TSAN_BUILD_ONLY=1 bash scripts/tsan.sh
  fi
) >"$side_log" 2>&1 &
side=$!
cmake --build "$build" -j"$jobs"
if ! wait "$side"; then
  cat "$side_log" >&2
  echo "test.sh: the fuzz or ThreadSanitizer build failed (log above, in $side_log)" >&2
  exit 1
fi

# The audio thread test and the others that scripts/tsan.sh names under
# ThreadSanitizer run among the tests; only for a full run.
if [ $# -eq 0 ]; then
  touch "$build/tsan-ready"
fi

# The JACK rig under a server name of this checkout's own (scripts/jack_rig.sh),
# stopped and its state folder removed whatever the tests' outcome. A failed
# run ends with why each test failed, where the end of the log shows it.
cd "$build"
rm -f Testing/Temporary/LastTestsFailed.log
status=0
bash "$root/scripts/jack_rig.sh" run ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  bash "$root/scripts/failure_summary.sh" "$PWD" || true
fi
exit "$status"
