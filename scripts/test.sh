#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers, starts the
# JACK test rig and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh test
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
# The fuzzers need clang; ctest runs them briefly over their seed corpora.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target kv_fuzzers

# A server name of its own, so a second run on the same machine never meets it.
export JACK_DEFAULT_SERVER="kestrelvane-test-$$"
export KV_JACK_STATE="${TMPDIR:-/tmp}/kestrelvane-jack-$$"
trap '"$root/tests/support/jack_harness.sh" stop; rm -rf "$KV_JACK_STATE"' EXIT
"$root/tests/support/jack_harness.sh" start

cd build-test
ctest --output-on-failure -j"$(nproc)" "$@"
