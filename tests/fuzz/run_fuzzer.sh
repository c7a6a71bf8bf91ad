#!/usr/bin/env bash
# Runs one fuzzer of the fuzz build for a bounded time, starting from its seed
# corpus. New inputs and any crash file go into the work folder, never into
# the committed corpus. Exits non-zero on a crash, leak, hang or sanitizer
# report, and when the fuzzer has not been built.
#   run_fuzzer.sh <program> <seed folder> <work folder> <seconds>
set -euo pipefail
program=$(realpath -m "$1") seeds=$(realpath -m "$2") work=$(realpath -m "$3") seconds=$4
if [ ! -x "$program" ]; then
  echo "fuzzer not built: $program (scripts/test.sh builds it in build-fuzz/)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
"$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" "$seeds" || status=$?
if [ "$status" -ne 0 ]; then
  # The input that failed, whole, so that a run elsewhere can be replayed
  # here: base64 -d > input; <program> input
  for artifact in "$work"/artifacts/*; do
    [ -f "$artifact" ] || continue
    echo "fuzz input that failed: $(basename "$artifact") ($(stat -c %s "$artifact") bytes, base64):"
    base64 -w0 "$artifact"
    echo
  done
fi
exit "$status"
