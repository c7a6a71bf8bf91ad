#!/usr/bin/env bash
# Recording passes from fluidsynth on the JACK dummy server at period 256 while
# every core is kept busy by a plain loop, with the retakes of every pass and
# the longest input callback. The load average is printed before and after.
#
#   bench/realtime/run_passes.sh <kestrelvane_realtime_passes> [passes keys layers]
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$1
passes=${2:-3} keys=${3:-16} layers=${4:-1}
export KV_JACK_PERIOD=${KV_JACK_PERIOD:-256}
export JACK_DEFAULT_SERVER=${JACK_DEFAULT_SERVER:-kv-bench-passes}
export KV_JACK_STATE=${KV_JACK_STATE:-/tmp/kv-jack-bench-passes}
fluid=${KV_FLUID_CLIENT:-kvfluid}
tests/support/jack_harness.sh start
loops=()
cleanup() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  tests/support/jack_harness.sh stop
}
trap cleanup EXIT
for ((i = 0; i < $(nproc); i++)); do
  (while :; do :; done) &
  loops+=($!)
done
sleep 2
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores with $(nproc) busy loops"
"$program" "$fluid:midi_00" "$fluid:left" "$passes" "$keys" "$layers"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
