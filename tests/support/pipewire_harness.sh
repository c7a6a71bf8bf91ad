#!/usr/bin/env bash
# Starts, checks and stops the PipeWire test rig: PipeWire with a null sound
# card (a sink and a source), its session manager WirePlumber, and fluidsynth
# as the instrument on PipeWire's JACK library (as `pw-jack` runs a program),
# all in a runtime folder of the rig's own, so that nothing reaches a PipeWire the
# machine's user runs. It is the JACK rig of jack_harness.sh with PipeWire in
# the JACK server's place; the instrument's commands are that harness's.
#
#   pipewire_harness.sh start   start PipeWire, WirePlumber and fluidsynth,
#                               wait until fluidsynth's ports are listed
#   pipewire_harness.sh stop    stop them all by their process ids and
#                               remove the rig's folder
#   pipewire_harness.sh check   exit 0 when PipeWire and fluidsynth are up
#   pipewire_harness.sh kill-server
#                               kill PipeWire with SIGKILL, as a crash
#                               (WirePlumber and fluidsynth lose it too)
#   pipewire_harness.sh restart-server
#                               start PipeWire, WirePlumber and fluidsynth
#                               again in the same folder
#   pipewire_harness.sh stop-instrument / start-instrument / instrument-pid
#                               as jack_harness.sh's, on PipeWire
#   pipewire_harness.sh exec <command...>
#                               run a command as a client of the rig: its
#                               JACK clients are PipeWire's
#   pipewire_harness.sh env     print the rig's environment as export lines
#   pipewire_harness.sh run <command...>
#                               start, run the command as `exec` does, stop;
#                               exits with the command's status
#
# Environment: KV_PW_STATE (the rig's folder, default
# /tmp/kestrelvane-pw-<uid>; the sockets live in it, so it is kept short),
# KV_FLUID_CLIENT (fluidsynth's client name, default "kvfluid").
set -u

here=$(cd "$(dirname "$0")" && pwd)
state=${KV_PW_STATE:-/tmp/kestrelvane-pw-$(id -u)}
run=$state/run
# The JACK harness keeps the instrument's process ids and log in the same
# folder, and its `stop` ends every process listed there.
export KV_JACK_STATE=$state
export KV_PW_STATE=$state
# Every PipeWire client, the daemons and the session manager find each other
# through the runtime folder; the session bus is a private one in it
# (WirePlumber does not run without a session bus).
export XDG_RUNTIME_DIR=$run PIPEWIRE_RUNTIME_DIR=$run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus
# The daemons read the rig's configuration only (kept in the rig's folder),
# never the user's.
export XDG_CONFIG_HOME=$state/config XDG_STATE_HOME=$state/state
unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR WIREPLUMBER_CONFIG_DIR
# PipeWire's JACK library in place of JACK's own, as pw-jack sets it; ld.so
# expands ${LIB} itself.
# shellcheck disable=SC2016
pw_jack_libs='/usr/${LIB}/pipewire-0.3/jack'
export LD_LIBRARY_PATH="$pw_jack_libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
jack=$here/jack_harness.sh

file_has() { [ -f "$1" ] && [[ $(<"$1") == *"$2"* ]]; }

# Starts a daemon under a shell of its own that reaps it at once (a zombie
# would keep its socket's lock looking held), records the shell in the
# harness's list and the daemon's id in <name>.pid.
daemon() {
  local name=$1
  shift
  setsid bash -c '"${@:2}" & echo $! >"$1"; wait $!' kvpw "$state/$name.pid" "$@" \
    >"$state/$name.log" 2>&1 </dev/null &
  echo $! >>"$state/pids"
}

# Waits up to the given seconds for a command to succeed; generous, as a
# machine busy with a build takes seconds to start a daemon.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

pipewire_answers() { timeout 5 pw-cli info 0 >/dev/null 2>&1; }
# WirePlumber makes the "default" metadata once it has loaded its scripts.
session_ready() { timeout 5 pw-cli ls Metadata 2>/dev/null | grep -q 'metadata.name = "default"'; }

write_config() {
  mkdir -p "$state/pipewire/pipewire.conf.d" "$state/wireplumber" "$state/config" "$state/state"
  cp /usr/share/pipewire/*.conf "$state/pipewire/"
  # The period and rate of the JACK rig (KV_JACK_PERIOD, else 1024 frames at
  # 44100 Hz), and a null sink and source in one node: PipeWire's stand-in
  # for a sound card, with its playback and capture ports in one JACK client
  # as the JACK server's "system". It drives the graph (a timer) while
  # anything plays.
  cat >"$state/pipewire/pipewire.conf.d/10-kestrelvane-rig.conf" <<EOF
context.properties = {
    default.clock.rate        = 44100
    default.clock.quantum     = ${KV_JACK_PERIOD:-1024}
    default.clock.min-quantum = ${KV_JACK_PERIOD:-1024}
}
context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = kv-null-card
               media.class = Audio/Duplex audio.position = [ FL FR ] node.driver = true } }
]
EOF
  # WirePlumber as a desktop runs it, but for the monitors of sound cards,
  # cameras and Bluetooth: the rig owns no device of the machine.
  cp -r /usr/share/wireplumber/. "$state/wireplumber/"
  sed -i -E '/^ *(alsa|v4l2|libcamera)_monitor\.enable\(\)/d' "$state/wireplumber/main.lua.d/90-enable-all.lua"
  sed -i -E '/^ *bluez_monitor\.enable\(\)/d' "$state/wireplumber/bluetooth.lua.d/90-enable-all.lua" 2>/dev/null
}

# PipeWire, WirePlumber (and the bus it needs), started where none runs.
start_servers() {
  rm -f "$run/pipewire-0" "$run/pipewire-0.lock"
  if [ ! -S "$run/bus" ] || ! [ -e "/proc/$(cat "$state/dbus.pid" 2>/dev/null)" ]; then
    rm -f "$run/bus"
    daemon dbus dbus-daemon --session --nofork --nopidfile --address="unix:path=$run/bus"
    wait_until 30 test -S "$run/bus" || { echo "The rig's D-Bus did not start:" >&2; cat "$state/dbus.log" >&2; return 1; }
  fi
  PIPEWIRE_CONFIG_DIR=$state/pipewire daemon pipewire pipewire
  if ! wait_until 30 pipewire_answers; then
    echo "PipeWire did not start; its log:" >&2
    cat "$state/pipewire.log" >&2
    return 1
  fi
  WIREPLUMBER_CONFIG_DIR=$state/wireplumber daemon wireplumber wireplumber
  if ! wait_until 30 session_ready; then
    echo "WirePlumber did not start; its log:" >&2
    cat "$state/wireplumber.log" >&2
    return 1
  fi
}

start() {
  stop
  mkdir -p "$run"
  chmod 700 "$state" "$run"
  : >"$state/pids"
  write_config
  start_servers && bash "$jack" start-instrument && return 0
  stop
  return 1
}

stop() {
  [ -d "$state" ] || return 0
  bash "$jack" stop
  rm -rf "$state"
}

kill_server() {
  local pid
  pid=$(cat "$state/pipewire.pid" 2>/dev/null) || return 1
  kill -KILL "$pid" 2>/dev/null || return 1
  wait_until 10 test ! -e "/proc/$pid"
}

# What lost PipeWire goes (WirePlumber ends by itself, fluidsynth may not),
# then all of it comes again.
restart_server() {
  local pid
  for pid in "$(cat "$state/instrument.pid" 2>/dev/null)" "$(cat "$state/wireplumber.pid" 2>/dev/null)"; do
    [ -n "$pid" ] && { kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null; }
  done
  rm -f "$state/instrument.pid"
  start_servers && bash "$jack" start-instrument
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  kill-server) kill_server ;;
  restart-server) restart_server ;;
  check | stop-instrument | start-instrument | instrument-pid) exec bash "$jack" "$1" ;;
  exec)
    shift
    exec "$@"
    ;;
  env)
    for name in KV_PW_STATE KV_JACK_STATE XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR LD_LIBRARY_PATH; do
      printf 'export %s=%q\n' "$name" "${!name}"
    done
    ;;
  run)
    shift
    trap stop EXIT
    start || exit 1
    status=0
    "$@" || status=$?
    exit "$status"
    ;;
  *)
    echo "usage: $0 start|stop|check|kill-server|restart-server|stop-instrument|start-instrument|instrument-pid|exec <command...>|env|run <command...>" >&2
    exit 2
    ;;
esac
