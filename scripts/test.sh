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
# The libraries are shared: one copy for all test programs, not one linked into each.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DKV_SANITIZE=$sanitize -DKV_BUILD_TESTS=ON \
  -DKV_SHARED_LIBS=ON >/dev/null
# Libraries link only downward: fail on a cycle before anything is built.
bash scripts/check_layers.sh "$build"
bash scripts/check_no_process_events.sh
bash scripts/check_no_record_writes.sh
bash scripts/check_engine_door.sh
cmake --build "$build" -j"$(nproc)"
# The fuzzers need clang; ctest runs them briefly over their seed corpora.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target kv_fuzzers

# The audio thread test alone under ThreadSanitizer (a few seconds); only
# for a full run, not when ctest is asked for a selection.
if [ $# -eq 0 ]; then
  bash scripts/tsan.sh
fi

# The JACK rig under a server name of this checkout's own (scripts/jack_rig.sh),
# stopped and its state folder removed whatever the tests' outcome.
cd "$build"
exec bash "$root/scripts/jack_rig.sh" run ctest --output-on-failure -j"$(nproc)" "$@"
