#!/usr/bin/env bash
# Checks that a failed test leaves nothing behind for the next one: the road
# test is made to fail on purpose (KV_ROAD_FAIL_AT, with a note left sounding
# on the instrument), then the recording tests run on the same JACK rig and
# must pass. Builds what it needs in build-test/ as scripts/test.sh does.
#   bash scripts/road_fails_then_recording.sh [step[:exit]]   (default 3)
# A step from 1 to 7 fails there; ":exit" ends the road's program there, as a
# crash would. A road that fails before that step (a loaded machine's xruns,
# a real fault) fails this check, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
at=${1:-3}
bash scripts/deps.sh test
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_TESTS=ON -DKV_SHARED_LIBS=ON >/dev/null
cmake --build build-test -j"$(nproc)" --target test_road test_record_jack

cd build-test
# Both runs on one rig, as in a full test run.
exec bash ../scripts/jack_rig.sh run bash -c '
  set -u
  out=$(mktemp)
  trap "rm -f \"\$out\"" EXIT
  if KV_ROAD_FAIL_AT="$1" ctest --output-on-failure -R "^Road\.UnderXvfb$" 2>&1 | tee "$out"; [ "${PIPESTATUS[0]}" = 0 ]; then
    echo "the road test passed although it was to fail at step $1" >&2
    exit 1
  fi
  if ! grep -qF "[ on purpose ] the road fails at step ${1%%:*} " "$out"; then
    echo "the road test failed before it reached step ${1%%:*}, not on purpose (see its output above)" >&2
    exit 1
  fi
  echo "== the road test failed on purpose at step $1; the recording tests now:"
  ctest --output-on-failure -R "^RecordJack\."
' road-then-recording "$at"
