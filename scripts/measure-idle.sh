#!/usr/bin/env bash
# What the running program costs while it sits idle with its port open: it starts the
# program of a build folder against the simulated modem (COM1) under a virtual X server
# of its own, picks COM1, waits until the window is up, then counts over SECONDS the
# wake-ups of the whole process (the voluntary and involuntary context switches of all
# its threads, from /proc), its CPU time, and its resident memory at the end.
#
# Usage: bash scripts/measure-idle.sh [BUILD-FOLDER] [SECONDS]   (build/test-normal, 30)
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build/test-normal}"
seconds="${2:-30}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
program="$build/app/doruvura"
modem_tool="$build/tools/simulated-modem"
for f in "$program" "$modem_tool"; do
  [ -x "$f" ] || { echo "measure-idle: $f is missing; build the folder first" >&2; exit 2; }
done
command -v xdotool >/dev/null || { echo "measure-idle: xdotool is missing" >&2; exit 2; }
# A virtual X server of its own, the way the X tests get theirs.
if [ -z "${MEASURE_IDLE_UNDER_X:-}" ]; then
  MEASURE_IDLE_UNDER_X=1 exec bash "$top/tests/x11/with-xvfb.sh" bash "$0" "$build" "$seconds"
fi

work="$(mktemp -d)"
modem="" app=""
stop() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$modem" ] && kill "$modem" 2>/dev/null && wait "$modem" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
mkdir "$work/ports"
"$modem_tool" --log "$work/modem.log" >"$work/pty" &
modem=$!
for _ in $(seq 100); do [ -s "$work/pty" ] && break; sleep 0.05; done
ln -s "$(head -n 1 "$work/pty")" "$work/ports/COM1"

(cd "$work" && exec env DORUVURA_DEVICES="$work/ports" "$program" >"$work/program.out" 2>&1) &
app=$!
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
wait_window() {
  for _ in $(seq 200); do
    w=$(window "$1")
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
select=$(wait_window "Select Port") || { echo "measure-idle: no \"Select Port\"" >&2; exit 1; }
xdotool windowfocus --sync "$select" key Return
wait_window COM1 >/dev/null || { echo "measure-idle: the main window did not open" >&2; exit 1; }
sleep 2  # the start-up settles

# "tid name count" for every thread: its context switches so far.
per_thread() {
  for s in /proc/"$app"/task/*/status; do
    awk -v tid="$(basename "$(dirname "$s")")" '/^Name:/ { n = $2 } /^(non)?voluntary_ctxt_switches:/ { t += $2 }
      END { print tid, n, t + 0 }' "$s" 2>/dev/null
  done
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }

hz=$(getconf CLK_TCK)
per_thread >"$work/before"
c0=$(cpu_ticks) t0=$(date +%s.%N)
sleep "$seconds"
per_thread >"$work/after"
c1=$(cpu_ticks) t1=$(date +%s.%N)
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app/status")
# A thread that came during the span counts from 0.
awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v rss="$rss" '
  NR == FNR { before[$1] = $3; next }
  { d = $3 - before[$1]; total += d; line[++n] = sprintf("  %-8s %-16s %.2f a second", $1, $2, d / (t1 - t0)) }
  END {
    wall = t1 - t0
    printf "idle with COM1 open for %.1f s, %d threads\n", wall, n
    printf "wake-ups: %.2f a second (target at most 15)\n", total / wall
    printf "CPU: %.3f %% of one core (target below 0.3 %%)\n", 100 * c / hz / wall
    printf "resident memory: %.1f MB (target below 60 MB)\n", rss / 1024
    print "wake-ups by thread:"
    for (i = 1; i <= n; ++i) print line[i]
  }' "$work/before" "$work/after"
