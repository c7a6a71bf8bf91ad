#!/usr/bin/env bash
# Screenshots of the main window, the dialogs whose sizes follow their
# content and the plug-in host window with the test plug-in loaded, on an
# Xvfb screen of 1024 x 700 and of 1920 x 1080 with a window manager
# (openbox), through the interface tests of the test build.
#   bash scripts/layout_shots.sh <folder>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <folder>" >&2; exit 2; }
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_TESTS=ON -DKV_SHARED_LIBS=ON >/dev/null
cmake --build build-test -j2 --target test_gui_app test_gui_help >/dev/null

for screen in 1024x700 1920x1080; do
  mkdir -p "$out/$screen"
  shoot() {
    QT_QPA_PLATFORM=xcb KV_SHOTS_DIR="$out/$screen" ASAN_OPTIONS=detect_leaks=0 \
      bash tests/support/xvfb_display.sh --window-manager "$screen" "$@"
  }
  shoot ./build-test/tests/gui/test_gui_app \
    --gtest_filter='DialogSizes.*:MainWindowFrame.EveryDockWorksFromSmallToLargeScreens'
  shoot ./build-test/tests/gui/tools/test_gui_help --gtest_filter='UpdateCheck.TheNewsDialogFitsItsContent'
done
echo "$out"
