#!/usr/bin/env bash
# The program as a user starts it: `bash scripts/run.sh` (here with the
# program of the given build folder), a fresh home folder, an X display. The
# main window is found by its title, photographed, closed through the quit
# question; the program must end with code 0 and have written its settings.
# Started again, it is sent SIGTERM while the quit question is open and, once
# more, while its splash is up: each time it ends with code 0.
#   smoke_start.sh <build folder>     (run on an X display of its own, as
#                                      tests/support/xvfb_display.sh gives;
#                                      needs xdotool and ImageMagick's import)
# Screenshots go to $KV_SHOTS_DIR when it is set.
set -euo pipefail
build=$(realpath "$1")
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
app_pid=""
cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
shots=${KV_SHOTS_DIR:-$work/shots}
mkdir -p "$shots" "$work/home"
fail() {
  echo "FAILED: $*" >&2
  echo "--- windows shown:" >&2
  for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
    echo "$id \"$(xdotool getwindowname "$id" 2>/dev/null)\"" >&2
  done
  echo "--- program output:" >&2
  cat "$work/program.log" >&2
  exit 1
}

# Waits up to 60 s for a window of that exact title; prints its id.
find_window() {
  local id=""
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Gives a window the keyboard and types keys into it.
type_into() {
  local id=$1
  shift
  # --sync waits for the focus without a limit of its own.
  timeout 60 xdotool windowfocus --sync "$id" || fail "window $id did not take the keyboard focus"
  xdotool key --clearmodifiers "$@"
}
# A PNG of the window once it is painted (not one flat colour), within 60 s.
photograph() {
  local spread=0
  for _ in $(seq 600); do
    import -window "$1" "$shots/$2.png" 2>/dev/null &&
      spread=$(identify -format '%[fx:standard_deviation]' "$shots/$2.png")
    awk -v s="$spread" 'BEGIN { exit !(s > 0.01) }' && return 0
    sleep 0.1
  done
  fail "the screenshot $2 stays blank"
}

# No Documents folder named by the desktop: the default data folder is
# ~/Documents/ORVANTA/Kestrelvane6.
data="$work/home/Documents/ORVANTA/Kestrelvane6"
start_program() {
  HOME="$work/home" XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/home/.config" \
    KESTRELVANE_BUILD="$build" QT_QPA_PLATFORM=xcb \
    bash "$root/scripts/run.sh" >"$work/program.log" 2>&1 &
  app_pid=$!
}
# Waits up to 60 s for the program's end after what $1 names; it must end
# with code 0.
await_end() {
  for _ in $(seq 600); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end within 60 s of $1"
  local code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq 0 ] || fail "the program ended with code $code after $1"
}
# Cancels the project wizard when it opens over the main window.
cancel_wizard() {
  local wizard=$1
  type_into "$wizard" Escape
  for _ in $(seq 600); do
    xdotool search --onlyvisible --name "^Project Wizard\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the project wizard stayed open 60 s after Escape"
}
start_program

main=$(find_window "Kestrelvane 6 Pro") || fail "no main window"
# The first start opens the project wizard over it; the user cancels it.
wizard=$(find_window "Project Wizard") || fail "no project wizard at the first start"
photograph "$wizard" smoke-first-start-wizard
photograph root smoke-first-start-screen
cancel_wizard "$wizard"
photograph "$main" smoke-main-window
type_into "$main" ctrl+q
question=$(find_window "Quit") || fail "no quit question"
photograph "$question" smoke-quit-question
type_into "$question" y

await_end "the quit question's answer"
for file in Kestrelvane.prefs Kestrelvane.ini kv_init_log.txt; do
  [ -s "$data/$file" ] || fail "$file was not written"
done
grep -q '^State=' "$data/Kestrelvane.ini" || fail "Kestrelvane.ini holds no window state"
echo "The program started, showed its window, quit with code 0 and wrote its settings."

# SIGTERM while the quit question is open ends the program as a quit without
# questions: code 0 and the window state saved (the file removed before).
rm "$data/Kestrelvane.ini"
start_program
main=$(find_window "Kestrelvane 6 Pro") || fail "no main window at the second start"
# The wizard opens at every start while the setting that asks for it stays.
wizard=$(find_window "Project Wizard") || fail "no project wizard at the second start"
cancel_wizard "$wizard"
type_into "$main" ctrl+q
find_window "Quit" >/dev/null || fail "no quit question at the second start"
kill -TERM "$app_pid"
await_end "SIGTERM with the quit question open"
grep -q '^State=' "$data/Kestrelvane.ini" || fail "SIGTERM with the quit question open saved no window state"

# SIGTERM while the splash is up, before the main window exists: code 0.
start_program
for _ in $(seq 600); do
  [ -n "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null)" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
xdotool search --onlyvisible --name "^Kestrelvane 6 Pro\$" >/dev/null 2>&1 &&
  echo "note: the main window was already shown at the SIGTERM"
kill -TERM "$app_pid"
await_end "SIGTERM before the main window"
echo "SIGTERM with the quit question open and before the main window: code 0, window state saved."
