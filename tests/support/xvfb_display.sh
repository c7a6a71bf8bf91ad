#!/usr/bin/env bash
# Runs a program on an Xvfb screen of its own, optionally with a window
# manager (openbox) that frames, places and focuses its windows as a desktop
# does.
#   xvfb_display.sh [--window-manager] <width>x<height> <program> [arguments...]
# The server picks a free display number itself (-displayfd), so that tests
# starting side by side never try the same one, as xvfb-run -a's own search
# of the lock files does.
set -euo pipefail
manager=0
if [ "${1:-}" = "--window-manager" ]; then
  manager=1
  shift
fi
screen=$1
shift
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  set +e
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# -noreset: by default the server starts over when its last client goes, and
# a client connecting meanwhile (a program started again right after it
# quit, as the smoke test does) is refused.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
# The server writes its display number once it accepts clients (60 s at most).
for _ in $(seq 600); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb ended at its start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The window manager is running once it names itself on the root window.
wm_named() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Starts openbox and waits until it runs (60 s at most); false, with wm_pid
# cleared, when it ended before.
start_window_manager() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 600); do
    wm_named && return 0
    if ! kill -0 "$wm_pid" 2>/dev/null; then
      wait "$wm_pid" 2>/dev/null
      wm_pid=""
      return 1
    fi
    sleep 0.1
  done
  return 0
}

if ((manager)); then
  # On a busy machine openbox now and then ends at its start, unable to open
  # the display that the server has just named (once in about a hundred
  # starts side by side); it gets two more tries, and its last words are
  # shown when none took.
  started=0
  for _ in 1 2 3; do
    start_window_manager && { started=1; break; }
  done
  if ((!started)); then
    echo "openbox ended at its start, three times; its output:" >&2
    cat "$work/openbox.log" >&2
    exit 1
  fi
  wm_named || { echo "openbox did not start" >&2; exit 1; }
fi

status=0
"$@" || status=$?
exit "$status"
