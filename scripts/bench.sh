#!/usr/bin/env bash
# Builds the benchmark program in Release and runs it under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target kestrelvane_bench
# The start-up benchmark starts the program on an X display of its own.
exec bash tests/support/xvfb_display.sh 1600x1000 ./build-bench/bench/kestrelvane_bench "$@"
