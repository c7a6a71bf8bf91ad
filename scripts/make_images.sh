#!/usr/bin/env bash
# Redraws the embedded images (resources/Bitmaps) with the image maker.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build build --target kv_make_images
QT_QPA_PLATFORM=offscreen ./build/tools/kv_make_images resources/Bitmaps
