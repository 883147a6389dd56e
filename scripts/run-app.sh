#!/usr/bin/env bash
# Builds the program and starts it with the COM map as it is, or, with
# --simulated-modem, with COM1 mapped to a simulated GSM module for the run.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

simulated=0
for arg in "$@"; do
  case "$arg" in
    --simulated-modem) simulated=1 ;;
    *) echo "usage: bash scripts/run-app.sh [--simulated-modem]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORU_BUILD_TESTS=OFF -DDORU_BUILD_BENCH=OFF
cmake --build build/app -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display. Run it under a virtual X server instead: xvfb-run -a bash scripts/run-app.sh $*" >&2
  exit 1
fi
if [ "$simulated" -eq 0 ]; then
  exec build/app/app/doruvura
fi

ports="$(mktemp -d)"
log="$top/build/app/simulated-modem.log"
build/app/tools/simulated-modem --log "$log" >"$ports/pty" &
modem=$!
stop_modem() {
  kill "$modem" 2>/dev/null || true
  wait "$modem" 2>/dev/null || true
  rm -rf "$ports"
}
trap stop_modem EXIT
# The modem's first line is the path of its pseudo-terminal.
for _ in $(seq 100); do
  [ -s "$ports/pty" ] && break
  kill -0 "$modem" 2>/dev/null || break
  sleep 0.05
done
pty="$(head -n 1 "$ports/pty")"
if [ -z "$pty" ]; then
  echo "The simulated modem did not start." >&2
  exit 1
fi
ln -s "$pty" "$ports/COM1"
echo "COM1 is the simulated modem on $pty; it logs the commands it receives to $log"
status=0
DORUVURA_DEVICES="$ports" build/app/app/doruvura || status=$?
exit "$status"
