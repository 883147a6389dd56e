#!/usr/bin/env bash
# Builds the program and starts it with the COM map as it is, or, with
# --simulated-modem, with COM1 mapped to a simulated GSM module for the run.
# With DORUVURA_BUILD naming a build folder, it runs that folder's program (and
# modem) as they are, with no install and no build. The program runs in the
# working directory the script was started in, in the script's place (exec): the
# command's pid is the program's, a signal to it is one to the program, and its
# status is the program's own.
set -euo pipefail
# cd prints the folder it found through CDPATH, and $(cd … && pwd) would take that in.
unset CDPATH
top="$(cd "$(dirname "$0")/.." && pwd)"
# A standard descriptor closed at the start is opened on /dev/null, so that no pipe
# made later takes its number; the program does the same for itself. Each probe copies
# the descriptor to a scratch number (3) for the length of a no-op.
{ : 3<&0; } 2>/dev/null || exec </dev/null
{ : 3>&1; } 2>/dev/null || exec >/dev/null
: 3>&2 2>/dev/null || exec 2>/dev/null

simulated=0
for arg in "$@"; do
  case "$arg" in
    --simulated-modem) simulated=1 ;;
    *) echo "usage: [DORUVURA_BUILD=FOLDER] bash scripts/run-app.sh [--simulated-modem]" >&2; exit 2 ;;
  esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display. Run it under a virtual X server instead: xvfb-run -a bash scripts/run-app.sh${*:+ $*}" >&2
  echo "(xvfb-run comes with the Debian package xvfb.)" >&2
  exit 1
fi

if [ -n "${DORUVURA_BUILD:-}" ]; then
  build="$(cd "$DORUVURA_BUILD" && pwd)"
  [ -x "$build/app/doruvura" ] || { echo "run-app: $build/app/doruvura is missing; build the folder first" >&2; exit 2; }
else
  build_app() (
    cd "$top"
    bash scripts/install-deps.sh --app
    # Configured once: the build configures again by itself when a CMake file changed.
    if [ ! -f build/app/build.ninja ] || [ ! -f build/app/CMakeCache.txt ]; then
      cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORU_BUILD_TESTS=OFF -DDORU_BUILD_BENCH=OFF \
        --log-level=WARNING  # the optional parts it looks for and misses are no news
    fi
    cmake --build build/app -j "$(nproc)"
  )
  # A build that had nothing to do says only that it checked the source globs and
  # ninja's "no work to do.": both are dropped, so that a built tree starts quietly
  # (ninja's --quiet would drop the progress of a build that has work too). Once
  # standard output has gone (a pipe whose reader ended) the rest is drained, so that
  # it stops no build.
  build_app | {
    trap '' PIPE
    sed -u -e '/^ninja: no work to do\.$/d' -e '/^\[0\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' 2>/dev/null \
      || exec cat >/dev/null
  }
  build="$top/build/app"
fi
if [ "$simulated" -eq 0 ]; then
  exec "$build/app/doruvura"
fi

ports="$(mktemp -d)"
log="$build/simulated-modem.log"
not_started() {
  echo "The simulated modem did not start." >&2
  rm -rf "$ports"
  exit 1
}
# The modem's standard input and output are named pipes in the COM map folder, not a
# coprocess's: bash closes a coprocess's descriptors whenever it notices that the
# coprocess has ended, which makes a modem that ends early a race. The modem ends when
# its standard input reaches its end: the write end is this process's fd 9 alone, and
# after exec the program's, so the modem outlives the program's process by no more than
# that, however the program ends. It is opened read and write, so that the open waits
# for no reader; an fd 9 passed in by the caller is replaced.
mkfifo -m 600 "$ports/.input" "$ports/.said" || not_started
exec 9<>"$ports/.input"
# A session of its own keeps the modem out of the terminal's job: the program still
# talks to it while it closes the port. The shell there says the modem's pid, waits for
# it, and removes the COM map folder once it has ended. It is started from a subshell
# that ends at once, so that it is no child of this process, nor then of the program,
# which waits for no children: its end leaves no zombie behind. Its first redirection
# opens the said pipe, so that nothing fails before the open that this process's open
# below waits for; it closes fd 9, so that the program's is the only write end.
( setsid bash -c '( echo "$BASHPID"; exec "$0" --until-eof --log "$1" ); rm -rf -- "$2"' \
    "$build/tools/simulated-modem" "$log" "$ports" >"$ports/.said" <"$ports/.input" 9>&- & )
exec {said}<"$ports/.said"
modem="" pty=""
{ read -r modem && read -r pty; } <&"$said" 2>/dev/null || true
# The pid line comes once the shell has both pipes open.
rm -f -- "$ports/.input" "$ports/.said"
# A modem that has started names a live pseudo-terminal and says no more: one that has
# ended since (end of file) or printed more has input waiting, which read -t 0 tells
# without waiting. The link fails when the modem has ended and its folder has gone.
[[ "$modem" =~ ^[0-9]+$ && "$pty" =~ ^/dev/pts/[0-9]+$ ]] || not_started
{ [ -c "$pty" ] && ! read -r -t 0 -u "$said" && ln -s "$pty" "$ports/COM1"; } 2>/dev/null || not_started
exec {said}<&-
# A line that cannot be written (standard output closed, a pipe that has gone) is
# dropped.
trap '' PIPE
echo "COM1 is the simulated modem (pid $modem) on $pty; it appends the commands it receives to $log" 2>/dev/null || true
trap - PIPE
DORUVURA_DEVICES="$ports" exec "$build/app/doruvura"
