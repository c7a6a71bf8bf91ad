#!/usr/bin/env bash
# The audio test rig of this checkout (a JACK server on its dummy driver and
# fluidsynth, see tests/support/jack_harness.sh) under a server name of the
# checkout's own, so that runs from other checkouts on the same machine never
# meet it, while reruns here reuse the same JACK registry slot.
#
#   jack_rig.sh run <command...>  starts the rig, runs the command with the
#                                 rig's names in its environment, stops the
#                                 rig and removes its state folder; exits
#                                 with the command's status
#   jack_rig.sh env               prints the rig's names as export lines:
#                                 eval "$(bash scripts/jack_rig.sh env)"
#   jack_rig.sh start|stop        starts or stops the rig (stop also removes
#                                 the state folder); run `eval` of env first
#                                 in the shell that runs the tests
#
# KV_JACK_PERIOD=<frames> gives the server another period than the harness's
# 1024, which holds on a machine busy with other work where the dummy driver
# misses many cycles at 256 (the tests time their steps in frames).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tag=$(printf '%s' "$root" | cksum | cut -d' ' -f1)
export JACK_DEFAULT_SERVER="kestrelvane-test-$tag"
export KV_JACK_STATE="${TMPDIR:-/tmp}/kestrelvane-jack-$tag"
harness="$root/tests/support/jack_harness.sh"

# The rig, and the servers of the tests' own (tests/CMakeLists.txt) that a
# test left behind: one that ctest stopped at its time limit, or that
# crashed, does not stop its own.
stop() {
  "$harness" stop
  rm -rf "$KV_JACK_STATE"
  local state
  for state in "$KV_JACK_STATE"-*; do
    [ -d "$state" ] || continue
    KV_JACK_STATE=$state "$harness" stop
    rm -rf "$state"
  done
}

case "${1:-}" in
  env)
    printf 'export JACK_DEFAULT_SERVER=%q KV_JACK_STATE=%q\n' "$JACK_DEFAULT_SERVER" "$KV_JACK_STATE"
    ;;
  start) "$harness" start ;;
  stop) stop ;;
  run)
    shift
    [ $# -ge 1 ] || { echo "usage: $0 run <command...>" >&2; exit 2; }
    trap stop EXIT
    "$harness" start
    status=0
    "$@" || status=$?
    exit "$status"
    ;;
  *)
    echo "usage: $0 run <command...> | env | start | stop" >&2
    exit 2
    ;;
esac
