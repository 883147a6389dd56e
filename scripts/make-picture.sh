#!/usr/bin/env bash
# Makes docs/main-window.png, the README's picture: the main window on the simulated
# modem after a click on "AT", under a virtual X server of its own. It builds the
# picture's test in the normal build of scripts/run-tests.sh (build/test-normal) and
# runs it with DORU_PICTURE naming the file. Run it again when the window changes.
set -euo pipefail
unset CDPATH
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash scripts/install-deps.sh
build=build/test-normal
# The same options as the test command's normal build, so the two share the folder.
[ -f "$build/build.ninja" ] ||
  cmake -S . -B "$build" -G Ninja -DDORU_SANITIZE= -DDORU_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target x11_main_window_picture_test
DORU_PICTURE="$top/docs/main-window.png" bash tests/x11/with-xvfb.sh "$build/tests/x11_main_window_picture_test"
echo "Wrote docs/main-window.png"
