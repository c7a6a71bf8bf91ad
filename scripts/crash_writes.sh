#!/usr/bin/env bash
# Kills the project, settings and WAV writers at random moments many times
# (1000 unless given) and checks that every file is afterwards its old or its
# new version and that the next write leaves no temporary file; then kills as
# many exports of a file set (parallel writers) and checks that each finished
# export after them leaves no temporary file; then kills the two archive
# exports at each step of their writing. CI runs the writers' trial with 30
# kills and the file-set trial with 50.
#   bash scripts/crash_writes.sh [kills]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
[ -f build-test/CMakeCache.txt ] || \
  cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_TESTS=ON -DKV_SHARED_LIBS=ON >/dev/null
cmake --build build-test -j"$(nproc)" --target test_write_crash kv_write_loop test_safe_write kv_write_set \
  test_archive_safety kv_archive_export
export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp QT_QPA_PLATFORM=offscreen
KV_CRASH_TRIALS=${1:-1000} build-test/tests/engine/model/test_write_crash --gtest_filter='WriteCrash.*'
KV_CRASH_TRIALS=${1:-1000} build-test/tests/engine/core/test_safe_write --gtest_filter='SafeWrite.AFinishedExportLeavesNoTemporaryOfKilledOnes'
KV_TEST_SOURCE_DIR=$root build-test/tests/engine/templates/test_archive_safety --gtest_filter='ArchiveSafety.*'
