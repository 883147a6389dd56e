#!/usr/bin/env bash
# Builds the program and starts it with the COM map as it is, or, with
# --simulated-modem, with COM1 mapped to a simulated GSM module for the run.
# With DORUVURA_BUILD naming a build folder, it runs that folder's program (and
# modem) as they are, with no install and no build. The program runs in the
# working directory the script was started in.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

simulated=0
for arg in "$@"; do
  case "$arg" in
    --simulated-modem) simulated=1 ;;
    *) echo "usage: [DORUVURA_BUILD=FOLDER] bash scripts/run-app.sh [--simulated-modem]" >&2; exit 2 ;;
  esac
done

if [ -n "${DORUVURA_BUILD:-}" ]; then
  build="$(cd "$DORUVURA_BUILD" && pwd)"
  [ -x "$build/app/doruvura" ] || { echo "run-app: $build/app/doruvura is missing; build the folder first" >&2; exit 2; }
else
  (
    cd "$top"
    bash scripts/install-deps.sh
    cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORU_BUILD_TESTS=OFF -DDORU_BUILD_BENCH=OFF
    cmake --build build/app -j "$(nproc)"
  )
  build="$top/build/app"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display. Run it under a virtual X server instead: xvfb-run -a bash scripts/run-app.sh $*" >&2
  exit 1
fi
if [ "$simulated" -eq 0 ]; then
  exec "$build/app/doruvura"
fi

# Ctrl+C and the terminal's hang-up reach this script together with the program. The
# script stays until the program has closed its port, then stops the modem. Traps, not
# ignored signals: the program gets these signals as it would without the script.
caught=0
trap 'caught=130' INT
trap 'caught=129' HUP
trap 'caught=143' TERM
trap 'caught=131' QUIT
ports="$(mktemp -d)"
log="$build/simulated-modem.log"
# A session of its own keeps the modem out of the terminal's job: the program still
# talks to it while it closes the port.
setsid "$build/tools/simulated-modem" --log "$log" >"$ports/pty" &
modem=$!
stop_modem() {
  kill "$modem" 2>/dev/null || true
  # A trapped signal (a late hang-up) cuts a wait short.
  while kill -0 "$modem" 2>/dev/null; do wait "$modem" 2>/dev/null || true; done
  rm -rf "$ports"
}
trap stop_modem EXIT
# The modem's first line is the path of its pseudo-terminal.
for _ in $(seq 100); do
  [ -s "$ports/pty" ] && break
  kill -0 "$modem" 2>/dev/null || break
  [ "$caught" -eq 0 ] || exit "$caught"
  sleep 0.05
done
pty="$(head -n 1 "$ports/pty")"
if [ -z "$pty" ]; then
  echo "The simulated modem did not start." >&2
  exit 1
fi
ln -s "$pty" "$ports/COM1"
echo "COM1 is the simulated modem (pid $modem) on $pty; it logs the commands it receives to $log"
[ "$caught" -eq 0 ] || exit "$caught"
status=0
DORUVURA_DEVICES="$ports" "$build/app/doruvura" || status=$?
exit "$status"
