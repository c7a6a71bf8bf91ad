#!/usr/bin/env bash
# Starts the program as scripts/run.sh builds it, on an Xvfb display of its
# own with a fresh home folder, and saves a PNG of the screen once the main
# window is up.
#   bash scripts/screenshot.sh <file.png> [program arguments...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <file.png> [program arguments...]" >&2; exit 2; }
# A relative path names a file in the caller's folder.
out=$(realpath -m "$1")
shift
cd "$(dirname "$0")/.."
# The script builds, then runs itself again on the display.
if [ -z "${KV_SCREENSHOT_DISPLAY:-}" ]; then
  bash scripts/deps.sh test
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target kestrelvane kv_screen_grab >/dev/null
  KV_SCREENSHOT_DISPLAY=1 exec bash tests/support/xvfb_display.sh 1600x1000 bash scripts/screenshot.sh "$out" "$@"
fi

work=$(mktemp -d)
app_pid=""
# The program ends by its id; its exit code after the signal does not count.
cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: the default data folder, no quit question.
data="$work/home/Documents/ORVANTA/Kestrelvane6"
mkdir -p "$data"
printf '[Misc]\nShowWarningOnQuit=false\n' >"$data/Kestrelvane.ini"

export QT_QPA_PLATFORM=xcb

HOME="$work/home" XDG_RUNTIME_DIR="$work" ./build/kestrelvane "$@" >"$work/program.log" 2>&1 &
app_pid=$!
for _ in $(seq 300); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Kestrelvane 6 Pro"' && break
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended:" >&2; cat "$work/program.log" >&2; exit 1; }
  sleep 0.1
done
xwininfo -root -tree | grep -q '"Kestrelvane 6 Pro"' || { echo "no main window within 30 s" >&2; exit 1; }
# Time for the first paint.
sleep 1
./build/tools/kv_screen_grab "$out"
echo "$out"
