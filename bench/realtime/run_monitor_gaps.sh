#!/usr/bin/env bash
# Gaps of the plug-in monitor on a JACK server of its own (dummy driver, no
# instrument) while every core is kept busy by a plain loop. The server runs
# with real-time scheduling, as a user's server does, so that what is counted
# is the program's and not a server the busy loops starve; the load and the
# scheduling classes of the server's threads are printed, and the program
# counts the cycles the server delivered.
#
#   bench/realtime/run_monitor_gaps.sh <kestrelvane_monitor_gaps> [seconds [plug-in]]
#
# KV_JACK_PERIOD=<frames> (default 256) sets the server's period;
# KV_GAPS_NO_REALTIME=1 runs the server --no-realtime, for comparison.
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath "$1")
seconds=${2:-60}
plugin=${3:-/usr/lib/vst/Kars-vst.so}
period=${KV_JACK_PERIOD:-256}
tag=$(printf '%s' "$PWD" | cksum | cut -d' ' -f1)
export JACK_DEFAULT_SERVER="kestrelvane-gaps-$tag"
state="${TMPDIR:-/tmp}/kestrelvane-gaps-$tag"
mkdir -p "$state"
realtime=(-R -P 20)
[ "${KV_GAPS_NO_REALTIME:-}" != 1 ] || realtime=(--no-realtime)

loops=()
server=
cleanup() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server" 2>/dev/null || true
  fi
  rm -rf "$state"
}
trap cleanup EXIT

jackd "${realtime[@]}" -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p "$period" >"$state/jackd.log" 2>&1 </dev/null &
server=$!
for _ in $(seq 100); do
  timeout 5 jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
timeout 5 jack_lsp >/dev/null 2>&1 || { echo "the JACK server did not start:" >&2; cat "$state/jackd.log" >&2; exit 1; }
grep -iE "realtime|real-time" "$state/jackd.log" || true
echo "server threads (class, priority): $(ps -L -o cls=,rtprio= -p "$server" | sort | uniq -c | tr -s ' ' | paste -sd ';')"

for ((i = 0; i < $(nproc); i++)); do
  (while :; do :; done) &
  loops+=($!)
done
echo "before: $(uptime) on $(nproc) cores with $(nproc) busy loops"
status=0
# alsa-lib's look at the ALSA cards this machine has not is left out.
"$program" "$plugin" "$seconds" 2> >(grep -v '^ALSA lib' >&2) || status=$?
echo "after: $(uptime)"
echo "server log lines on xruns or lateness: $(grep -ciE 'xrun|late' "$state/jackd.log" || true)"
exit "$status"
