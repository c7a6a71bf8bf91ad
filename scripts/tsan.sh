#!/usr/bin/env bash
# Builds the audio engine's thread test, the plug-in host's test, the MIDI
# layer's test, the bridges' test, the jobs' export, batch and import tests
# and the recording dialog's take jobs with ThreadSanitizer (in build-tsan/)
# and runs them. The
# first replaces the playing sample, the recording buffer and the listeners a
# thousand times while another thread runs the stream processing; the second
# runs the plug-in render loop beside the GUI-side calls (and the output
# callback's reads of the lock-free monitor ring while the window's thread
# discards and resizes it); the third feeds MIDI
# input on one thread while another takes it from the window's queue; the
# fourth checks that engine-thread reports (and incoming MIDI) reach the model
# on the GUI thread only; the core test's ring cases run one producer and one
# consumer thread through the lock-free ring all of these queues use. On the
# audio test rig, with a JACK server of each test's own: the streams, the
# device watch and its notifications while that server stops answering, the
# server killed and started again five times beside the window's thread, its
# device watch and the recovery's threads, and the stream parameters read on
# one thread while the recovery of a killed server reopens the streams, and
# takes started then (as a plug-in layer's pass starts them, without asking
# the server first) while the recovery is held just after it wrote them.
# ThreadSanitizer reports any unguarded access.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${KV_TSAN_RUN:-}" ] || bash scripts/deps.sh test
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# The tests find their resources (export templates) in the checkout, as under ctest.
export KV_TEST_SOURCE_DIR=$PWD
# Line tables are all a report needs, and lld links faster than the default
# linker; the libraries are shared, as in the sanitizer build. A fresh folder
# builds with Ninja, as in scripts/test.sh.
build() {
  local generator=-GNinja
  [ ! -f build-tsan/CMakeCache.txt ] || generator=
  cmake -S . -B build-tsan $generator -DCMAKE_BUILD_TYPE=Debug -DKV_BUILD_TESTS=ON -DKV_SHARED_LIBS=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread -fuse-ld=lld" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread -fuse-ld=lld" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread -fuse-ld=lld" >/dev/null
  # KV_TSAN_JOBS sets the build's jobs.
  cmake --build build-tsan -j"${KV_TSAN_JOBS:-$(nproc)}" --target test_audio_threads test_plugin test_midi \
    test_bridges test_core test_model_facade test_export_dialogs test_gui_tools test_record_dialog \
    test_audio_recovery test_audio_stopped_server test_server_jack test_export_sets test_audio_log
}
plain() {
  ./build-tsan/tests/engine/audio/test_audio_threads "$@"
  ./build-tsan/tests/engine/audio/test_plugin "$@"
  ./build-tsan/tests/engine/audio/test_midi --gtest_filter="MidiCallback.*"
  ./build-tsan/tests/engine/audio/test_audio_log --gtest_filter="LibraryLogThread.*"
  # Qt is not instrumented and its mutexes are futexes ThreadSanitizer does not
  # see, so only accesses from our own (instrumented) code are checked there.
  TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" QT_QPA_PLATFORM=offscreen \
    ./build-tsan/tests/gui/test_bridges --gtest_filter="*Thread*"
  # Jobs: exports and batch commands on their workers while the window's thread
  # plays keys, changes the settings and takes the results. A job's reports
  # reach the window's thread through Qt's event queue, whose lock is Qt's own.
  TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" \
    ./build-tsan/tests/engine/core/test_core --gtest_filter="Job.*:SpscRing.*"
  # Jobs on a project while the window's thread removes and moves its neighbours.
  TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" \
    ./build-tsan/tests/engine/facade/test_model_facade --gtest_filter="FacadeTest.AJob*"
  TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" QT_QPA_PLATFORM=offscreen \
    ./build-tsan/tests/gui/export/test_export_dialogs \
    --gtest_filter="ExportCommandTest.OneExport*:ExportCommandTest.ANotePlayed*:ExportCommandTest.Cancel*"
  # An export on every core: keys rendered and written on the workers, their
  # files synced on threads of their own, renamed in order on the export's.
  TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" ./build-tsan/tests/engine/export/test_export_sets \
    --gtest_filter="ExportPipeline.EveryThreadCount*:ExportPipeline.CancelOnManyCores*:ExportPipeline.FilesOnManyCores*"
  TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" QT_QPA_PLATFORM=offscreen \
    ./build-tsan/tests/gui/tools/test_gui_tools --gtest_filter="BatchTest.*:ImportTest.Many*:ImportTest.AJobOnOneProject*"
  # Takes saved and analysed on workers while the window's thread goes on with
  # the pass, and a loop search cancelled by closing the dialog. (The long loop
  # search stopped from the window takes over a minute under ThreadSanitizer; it
  # runs in the normal suite.)
  TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" QT_QPA_PLATFORM=offscreen \
    ./build-tsan/tests/gui/recording/test_record_dialog \
    --gtest_filter="RecordDialogTest.NextKeyStarts*:RecordDialogTest.ClosingDuringATakeJob*"
}
# The JACK layer on the rig, whose server names the servers of the tests'
# own. libjack's calls into the C library stay seen (its locks order our
# threads' accesses; ignoring the module would also trip on its threads that
# a client's close cancels inside it), and the threads libjack starts and
# never joins are its own business, not leaks of ours; the suppressions name
# libjack's own lock-free ring.
jack_tsan="$TSAN_OPTIONS report_thread_leaks=0 suppressions=$PWD/tests/support/tsan_jack.supp"
stopped_server() {
  TSAN_OPTIONS="$jack_tsan" ./build-tsan/tests/engine/audio/test_audio_stopped_server
}
server_kills() {
  TSAN_OPTIONS="$jack_tsan" QT_QPA_PLATFORM=offscreen ./build-tsan/tests/gui/test_server_jack \
    --gtest_filter="Kills/ServerJack.EachReturnOfTheServerRecordsAsBeforeAndTheWindowNeverWaits/Idle"
}
# The server killed and started again while this thread reads the streams the
# recovery reopens, and starts takes. (The step held past its limit shares
# nothing new between threads but two atomics; it runs in the normal suite.)
recovery() {
  TSAN_OPTIONS="$jack_tsan" ./build-tsan/tests/engine/audio/test_audio_recovery \
    --gtest_filter="-AudioRecovery.AStepPastItsLimitBlocksTheNextRecoveryOnlyWhileItsCallRuns"
}

# KV_TSAN_BUILD_ONLY=1 builds without running. KV_TSAN_RUN runs programs built
# before: "plain" those that need no JACK server, "stopped-server",
# "server-kills" or "recovery" one on the rig, which is then the caller's
# (scripts/test.sh has ctest run them).
case "${KV_TSAN_RUN:-}" in
  plain) plain "$@" ;;
  stopped-server) stopped_server ;;
  server-kills) server_kills ;;
  recovery) recovery ;;
  "")
    build
    [ "${KV_TSAN_BUILD_ONLY:-}" != 1 ] || exit 0
    plain "$@"
    for step in stopped-server server-kills recovery; do
      KV_TSAN_RUN=$step bash scripts/jack_rig.sh run bash scripts/tsan.sh
    done
    ;;
  *) echo "tsan.sh: KV_TSAN_RUN is plain, stopped-server, server-kills or recovery" >&2; exit 2 ;;
esac
