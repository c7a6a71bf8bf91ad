#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, when any is missing.
#   deps.sh         what building and running the program needs
#   deps.sh test    that, plus the test servers, outside checkers and the benchmark library
#   deps.sh bench   that, plus the benchmark library
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config ccache
  qtbase5-dev qtbase5-dev-tools
  portaudio19-dev librtmidi-dev libzip-dev libjack-jackd2-dev
)
test_packages=(
  libgtest-dev libgmock-dev
  jackd2 pipewire pipewire-bin wireplumber pipewire-jack dbus-daemon fluidsynth timgm6mb-soundfont dpf-plugins-vst xvfb x11-utils xdotool imagemagick openbox
  sndfile-programs sox libxml2-utils unzip polyphone
  clang lld ninja-build
)
bench_packages=(libbenchmark-dev libsndfile1-dev libsamplerate0-dev sox libx11-dev xvfb)
# The test build builds the benchmark program for the test that runs it.
test_packages+=("${bench_packages[@]}")

wanted=("${build_packages[@]}")
case "${1:-}" in
  test) wanted+=("${test_packages[@]}") ;;
  bench) wanted+=("${bench_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [test|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
