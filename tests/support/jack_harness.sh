#!/usr/bin/env bash
# Starts, checks and stops the audio test rig: a JACK server on the dummy
# driver (no sound card needed) and fluidsynth as the instrument, with JACK
# audio and JACK MIDI.
#
#   jack_harness.sh start   start both, wait until their ports are listed
#   jack_harness.sh check   exit 0 when the server and the instrument are up
#   jack_harness.sh stop    stop both by their process ids
#   jack_harness.sh stop-instrument / start-instrument
#                           stop or start fluidsynth alone (tests of an
#                           instrument that goes away and comes back)
#   jack_harness.sh kill-server / restart-server
#                           kill the server with SIGKILL (fluidsynth loses
#                           it too), or start the server of the same name and
#                           fluidsynth again (tests of a server that goes
#                           away and comes back)
#   jack_harness.sh instrument-pid
#                           print the process group of fluidsynth (its shell,
#                           the pipe feeding it and fluidsynth itself)
#
# Environment: JACK_DEFAULT_SERVER (server name, default "kestrelvane-test"),
# KV_FLUID_CLIENT (fluidsynth's JACK client name, default "kvfluid").
set -u

server=${JACK_DEFAULT_SERVER:-kestrelvane-test}
fluid=${KV_FLUID_CLIENT:-kvfluid}
state=${KV_JACK_STATE:-/tmp/kestrelvane-jack-$server}
soundfont=${KV_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
export JACK_DEFAULT_SERVER=$server

# A client of a server that is starting or dying may wait long for an
# answer: each listing has its own limit.
ports() { timeout 5 jack_lsp 2>/dev/null; }

# Where JACK puts the server's socket on Linux. A listing before the socket
# is there only fails, and on a busy machine each costs half a second; the
# socket is a hint only, the listing decides.
socket=/dev/shm/jack_${server}_$(id -u)_0

# Sets `missing` to the patterns after the listing that match no whole line
# of it (as grep -x reads them), in the shell itself: on a busy machine each
# program started costs a tenth of a second.
find_missing() {
  local listed=$1 port line found
  shift
  missing=
  for port in "$@"; do
    found=0
    while IFS= read -r line; do
      [[ $line =~ ^($port)$ ]] && { found=1; break; }
    done <<<"$listed"
    ((found)) || missing="$missing $port"
  done
}

# Whether a file holds a text, read by the shell itself.
file_has() { [ -f "$1" ] && [[ $(<"$1") == *"$2"* ]]; }

# Waits up to the given seconds for a port of every pattern after the second
# argument to be listed, however long each listing takes; one listing per
# look serves them all. The second argument is a command that tells when a
# listing is worth a try (status 0; a client that is still starting lists
# nothing) or that it never will be (status 2); after two seconds without
# either every look lists. Names the missing ones at the end.
wait_for_ports() {
  local end=$((SECONDS + $1)) ready=$2 hint=$((SECONDS + 2)) missing='' status
  shift 2
  while :; do
    $ready
    status=$?
    ((status != 2)) || break
    if ((status == 0 || SECONDS >= hint)); then
      find_missing "$(ports)" "$@"
      [ -n "$missing" ] || return 0
    fi
    ((SECONDS < end)) || break
    sleep 0.05
  done
  echo "not listed:${missing:- (no listing was tried)}" >&2
  return 1
}

# Waits up to the given seconds for a process to be gone, reaped too (JACK's
# registry takes a zombie for a running server); false if it is not.
wait_ended() {
  local end=$((SECONDS + $2))
  while [ -n "$1" ] && [ -e "/proc/$1" ]; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

stop() {
  if [ -f "$state/pids" ]; then
    # The server first and alone: with its clients ending at the same time it
    # takes seconds to end, alone a tenth. One that ends on its own leaves no
    # entry in JACK's registry, which holds only a few servers.
    local server_pid
    server_pid=$(cat "$state/server.pid" 2>/dev/null) && kill -TERM "$server_pid" 2>/dev/null &&
      wait_ended "$server_pid" 3
    # One that did not end is killed while its shell still waits for it: its
    # shell reaps it at once, where the system's first process may leave it a
    # zombie that JACK's registry takes for a running server of that name.
    [ -n "${server_pid:-}" ] && kill -KILL "$server_pid" 2>/dev/null && wait_ended "$server_pid" 10
    # Its shell makes a session of its own, as does fluidsynth's.
    echo "$server_pid" >>"$state/pids"
    while read -r pid; do
      [ -n "$pid" ] || continue
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
    done <"$state/pids"
    rm -f "$state/pids"
  fi
}

check() {
  local listed
  listed=$(ports)
  grep -qx "$fluid:left" <<<"$listed" && grep -q "^$fluid:midi" <<<"$listed" && return 0
  echo "JACK server \"$server\" or the fluidsynth instrument \"$fluid\" is not running." >&2
  echo "Run the tests through: bash scripts/jack_rig.sh run ctest ... (or bash scripts/test.sh)" >&2
  return 1
}

# JACK keeps a registry of at most a few servers in shared memory. Servers that
# were killed leave their entries behind, and on a machine with small process
# ids a recycled id makes a dead entry look alive. With no JACK server running
# at all, the registry is only stale and can go.
clear_stale_registry() {
  if [ -z "$(ps -C jackd -o stat= 2>/dev/null | grep -v Z)" ]; then
    # The metadata database is a folder; a killed server leaves its mutexes
    # in it, and once its region is full every client fails to open it.
    rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_* 2>/dev/null || true
  fi
}

# 1024 frames: on a machine busy with builds (load twice the cores) the dummy
# driver misses hundreds of cycles per recording pass at 256 and the JACK
# tests fail after their repeats; at 1024 they pass there. KV_JACK_PERIOD
# chooses another period.
#
# The server runs under a shell of its own that waits for it, so that a
# killed server is reaped at once: one left to the system's first process may
# stay a zombie for half a minute, and JACK's registry takes a zombie for a
# running server of that name, refusing to start another.
#
# It returns once the server's socket is there, and leaves the proof that the
# server answers to the caller's next listing.
start_server() {
  # A killed server leaves its socket behind.
  rm -f "$state/server.pid" "$socket"
  setsid bash -c 'jackd --no-realtime -n "$1" -d dummy -r 44100 -p "$2" & echo $! >"$3"; wait $!' \
    kvjack "$server" "${KV_JACK_PERIOD:-1024}" "$state/server.pid" >"$state/jackd.log" 2>&1 </dev/null &
  echo $! >>"$state/pids"
  local end=$((SECONDS + 10)) hint=$((SECONDS + 2))
  while ((SECONDS < end)); do
    [ -S "$socket" ] && return 0
    # Should JACK keep its socket elsewhere, a listing tells.
    if ((SECONDS >= hint)) && timeout 5 jack_lsp >/dev/null 2>&1; then
      return 0
    fi
    file_has "$state/jackd.log" "Too many servers" && break
    file_has "$state/jackd.log" "server already active" && break
    sleep 0.05
  done
  # A server that did not answer goes, so that the next try does not meet it
  # under the same name.
  kill -KILL "$(cat "$state/server.pid" 2>/dev/null)" 2>/dev/null
  return 1
}

# A server of this name whose ids no state folder holds any more (a harness
# stopped halfway through a start, or a state folder removed under it) would
# keep the name taken: the name is this rig's alone (the checkout's, and a
# test server's id), so such a server is looked up by it and stopped by its id.
stop_lost_server() {
  local pid args
  while read -r pid args; do
    [[ " $args " == *" -n $server "* ]] || continue
    kill -TERM "$pid" 2>/dev/null && { wait_ended "$pid" 3 || kill -KILL "$pid" 2>/dev/null; }
  done < <(ps -C jackd -o pid=,args= 2>/dev/null)
}

start() {
  mkdir -p "$state"
  stop
  stop_lost_server
  : >"$state/pids"
  clear_stale_registry
  server_and_instrument 2 && return 0
  stop
  return 1
}

# A server started (five tries, the given factor of seconds apart) and
# fluidsynth on it, where neither runs. fluidsynth joins the server as soon
# as its socket is there: the listing of fluidsynth's ports shows that both
# answer. One that did not come up on the new server gets one more try.
#
# JACK's registry holds eight servers on a machine: a server refused for a
# full registry ("Too many servers") is tried again, a second apart, until one
# of the others (other checkouts' rigs, other tests' servers) has stopped, for
# at most two minutes; those tries count apart from the five. So is one
# refused because the registry still holds a server of its name that was
# killed and is not reaped yet ("server already active").
server_and_instrument() {
  local up=0 attempt=0 full_until=$((SECONDS + 120))
  while ((attempt < 5)); do
    start_server && { up=1; break; }
    if { file_has "$state/jackd.log" "Too many servers" || file_has "$state/jackd.log" "server already active"; } &&
      ((SECONDS < full_until)); then
      sleep 1
      continue
    fi
    attempt=$((attempt + 1))
    sleep $((attempt * $1))
  done
  if ((!up)); then
    echo "The JACK server did not start; its log:" >&2
    cat "$state/jackd.log" >&2
    return 1
  fi
  launch_instrument && return 0
  stop_instrument
  start_instrument
}

# fluidsynth alone, on the running server (also after stop_instrument).
start_instrument() {
  find_missing "$(ports)" "$fluid:left"
  [ -n "$missing" ] || return 0
  launch_instrument
}

# fluidsynth prints its prompt once its clients and ports are made, and gives
# up without a server.
instrument_ready() {
  file_has "$state/fluidsynth.log" "Type 'help'" && return 0
  file_has "$state/fluidsynth.log" "Giving up" && return 2
  return 1
}

# fluidsynth started, where none runs.
launch_instrument() {
  # fluidsynth ends as soon as its standard input closes, so it gets one that
  # stays open. It keeps none of its caller's descriptors: a test program's
  # JACK sockets left open in it would make the server keep that program's
  # clients after the program ended, and wait on them for ever.
  setsid bash -c "for fd in \$(ls /proc/\$\$/fd); do [ \$fd -gt 2 ] && eval \"exec \$fd>&-\"; done 2>/dev/null
    sleep infinity | JACK_NO_START_SERVER=1 exec fluidsynth -a jack -m jack -o audio.jack.id=$fluid -o midi.jack.id=$fluid -o audio.jack.autoconnect=0 -g 0.8 '$soundfont'" \
    >"$state/fluidsynth.log" 2>&1 </dev/null &
  echo $! >>"$state/pids"
  echo $! >"$state/instrument.pid"
  # Its MIDI port comes with its audio ports; the tests need all three.
  if ! wait_for_ports 45 instrument_ready "$fluid:left" "$fluid:right" "$fluid:midi.*"; then
    echo "fluidsynth did not start; its log:" >&2
    cat "$state/fluidsynth.log" >&2
    return 1
  fi
}

# Stops fluidsynth alone, as an instrument switched off; the server runs on.
stop_instrument() {
  local pid
  pid=$(cat "$state/instrument.pid" 2>/dev/null) || return 1
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
  local end=$((SECONDS + 10)) missing
  while :; do
    find_missing "$(ports)" "$fluid:.*"
    if [ -n "$missing" ] || ((SECONDS >= end)); then break; fi
    sleep 0.05
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
  rm -f "$state/instrument.pid"
  [ -n "$missing" ] || { find_missing "$(ports)" "$fluid:.*"; [ -n "$missing" ]; }
}

# Kills the server as a crash would, and waits until it answers no more.
# The server alone: its shell reaps it, and is gone once it has.
kill_server() {
  local pid
  pid=$(cat "$state/server.pid" 2>/dev/null) || return 1
  kill -KILL "$pid" 2>/dev/null || return 1
  wait_ended "$pid" 10
}

# The server of the same name again, and fluidsynth on it: the old
# fluidsynth lost its server and goes first.
restart_server() {
  local pid
  pid=$(cat "$state/instrument.pid" 2>/dev/null) && {
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
    rm -f "$state/instrument.pid"
  }
  server_and_instrument 1
}

case "${1:-}" in
  start) start ;;
  check) check ;;
  stop) stop ;;
  stop-instrument) stop_instrument ;;
  start-instrument) start_instrument ;;
  kill-server) kill_server ;;
  restart-server) restart_server ;;
  instrument-pid) cat "$state/instrument.pid" ;;
  *) echo "usage: $0 start|check|stop|stop-instrument|start-instrument|kill-server|restart-server|instrument-pid" >&2
     exit 2 ;;
esac
