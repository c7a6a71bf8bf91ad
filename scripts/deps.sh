#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, when any is missing.
#   deps.sh         what building and running the program needs
#   deps.sh test    that, plus the test servers, outside checkers and the benchmark library
#   deps.sh bench   that, plus the benchmark library
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config ccache
  qtbase5-dev qtbase5-dev-tools
  librtmidi-dev libzip-dev libjack-jackd2-dev libasound2-dev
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

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=no
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  updated=yes
  $sudo apt-get install -y -qq "${missing[@]}"
fi

# PipeWire's ALSA plug-in, for the tests that play through its "pipewire"
# device (tests/support/alsa_pipewire.conf.in). Installing pipewire-alsa would
# make PipeWire the ALSA default of every user of the machine, so when it is
# not installed its package is unpacked into the checkout's .cache instead,
# where only the tests' own ALSA configuration finds it.
if [ "${1:-}" = test ]; then
  arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  plugin=lib/$arch/alsa-lib/libasound_module_pcm_pipewire.so
  cache="$(cd "$(dirname "$0")/.." && pwd)/.cache/pipewire-alsa"
  if [ ! -e "/usr/$plugin" ] && [ ! -e "$cache/usr/$plugin" ]; then
    echo "Unpacking pipewire-alsa into $cache"
    download=$(mktemp -d)
    trap 'rm -rf "$download"' EXIT
    if ! (cd "$download" && apt-get download -qq pipewire-alsa); then
      [ "$updated" = yes ] || $sudo apt-get update -qq
      (cd "$download" && apt-get download -qq pipewire-alsa)
    fi
    mkdir -p "$cache"
    dpkg-deb -x "$download"/pipewire-alsa_*.deb "$cache"
  fi
fi
