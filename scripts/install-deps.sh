#!/usr/bin/env bash
# Installs the Debian packages that are missing: with --app those that building and
# running the program need (scripts/run-app.sh), with no argument those and everything
# the tests, the fuzz targets and the benchmarks need too (scripts/run-tests.sh).
set -euo pipefail
# The program's build (DORU_BUILD_TESTS=OFF, DORU_BUILD_BENCH=OFF) and its run.
app=(
  build-essential g++ cmake ninja-build
  pkg-config                          # Qt's CMake files look up their optional parts with it
  qt6-base-dev                        # Qt 6 Widgets, with the xcb platform plugin
  qt6-qpa-plugins                     # the other platform plugins
  libgl-dev                           # Qt's CMake files require OpenGL's
  fonts-dejavu-core fonts-liberation2 # the faces the program asks for
)
# What the tests, the fuzz targets and the benchmarks add.
tests=(
  mold                                # links the many test programs fast; any build uses it when present
  libgtest-dev libgmock-dev
  socat xvfb xauth x11-utils xdotool xclip
  clang libclang-rt-14-dev            # the fuzz targets (libFuzzer)
  libvterm-dev                        # the terminal benchmark
  picocom tmux
)
case "$#:${1-}" in
  1:--app) packages=("${app[@]}") ;;
  0:) packages=("${app[@]}" "${tests[@]}") ;;
  *) echo "usage: bash scripts/install-deps.sh [--app]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${packages[@]}" </dev/null
fi
