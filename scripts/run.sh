#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments go to
# the program.
#   KESTRELVANE_BUILD=<folder>  starts the program already built in that
#                               folder instead (the smoke test starts the
#                               test build so)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KESTRELVANE_BUILD:-}
if [ -z "$build" ]; then
  bash scripts/deps.sh
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)"
  build=build
fi
cd "$build"
exec ./kestrelvane "$@"
