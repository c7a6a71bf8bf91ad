#!/usr/bin/env bash
# Gaps of the plug-in monitor on the checkout's JACK rig (scripts/jack_rig.sh)
# while every core is kept busy by a plain loop. The load average is printed
# before and after.
#
#   bench/realtime/run_monitor_gaps.sh <kestrelvane_monitor_gaps> [seconds [plug-in]]
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$1
seconds=${2:-60}
plugin=${3:-/usr/lib/vst/Kars-vst.so}
export KV_JACK_PERIOD=${KV_JACK_PERIOD:-256}
loops=()
cleanup() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
for ((i = 0; i < $(nproc); i++)); do
  (while :; do :; done) &
  loops+=($!)
done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores with $(nproc) busy loops"
bash scripts/jack_rig.sh run "$program" "$plugin" "$seconds"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
