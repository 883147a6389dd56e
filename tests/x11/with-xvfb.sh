#!/usr/bin/env bash
# Runs one command under a virtual X server of its own: starts Xvfb on a free display
# (the server picks the number, so parallel runs never collide), runs the command with
# DISPLAY pointing at it and Qt told to use it, then ends that server by its pid.
# Exits with the command's code.
# A test listing (--gtest_list_tests) needs no server and runs as it is.
set -u
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

log=$(mktemp "${TMPDIR:-/tmp}/xvfb-log.XXXXXX")
# 96 dpi and 24-bit colour: the stored forms are laid out for that screen.
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 2>"$log"; }
server=$XVFB_PID
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -f "$log"
}
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT

display=""
read -r -t 30 -u "${XVFB[0]}" display
if [ -z "$display" ]; then
  echo "with-xvfb: the virtual X server did not start:" >&2
  cat "$log" >&2
  stop
  exit 1
fi

# The X keyboard library hands strndup() atom names without a terminator, as strndup
# allows; AddressSanitizer's strict string checks read past them.
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
rc=$?
stop
exit $rc
