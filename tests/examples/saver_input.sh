#!/usr/bin/env bash
# The sample screensaver with /s: it covers the screen, keeps running through
# a jitter of the mouse, and ends with exit code 0 on a real mouse move, on a
# key and on a click. With SAVER_SCREENSHOT set, saves a screenshot there.
#   saver_input.sh Aquarium.scr
set -uo pipefail
scr=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null; then
  echo "skipped: needs an X display (xvfb-run) and xdotool"
  exit 77
fi
run=("$root/scripts/wine-run.sh")
pid=

fail() {
  echo "FAIL: $*"
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  exit 1
}

saver_window() { xdotool search --onlyvisible --name '^Aquarium$' 2>/dev/null | head -1; }

start_saver() {
  xdotool mousemove 400 300
  "${run[@]}" "$scr" /s &
  pid=$!
  local i
  for i in $(seq 1 120); do
    [ -n "$(saver_window)" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the saver ended before showing a window"
    sleep 0.25
  done
  [ -n "$(saver_window)" ] || fail "no saver window after 30 s"
  sleep 1.5  # past its start-up grace
  kill -0 "$pid" 2>/dev/null || fail "the saver ended by itself"
}

# Waits up to 10 s for the saver to end; fails unless it ended with 0.
expect_exit() {
  local i rc
  for i in $(seq 1 40); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      rc=$?
      pid=
      [ "$rc" -eq 0 ] || fail "$1: exit code $rc"
      echo "ok: $1 ends the saver"
      return
    fi
    sleep 0.25
  done
  fail "$1 did not end the saver"
}

read -r screen_w screen_h < <(xdotool getdisplaygeometry)

start_saver
geometry=$(xdotool getwindowgeometry "$(saver_window)")
echo "$geometry" | grep -q "Geometry: ${screen_w}x${screen_h}" ||
  fail "the saver does not cover the ${screen_w}x${screen_h} screen: $geometry"
if [ -n "${SAVER_SCREENSHOT:-}" ]; then
  sleep 2
  import -window root "$SAVER_SCREENSHOT" || fail "screenshot"
fi
xdotool mousemove 402 302  # a jitter of 2 pixels is not a move
sleep 1
kill -0 "$pid" 2>/dev/null || fail "a 2-pixel jitter ended the saver"
echo "ok: a 2-pixel jitter leaves it running"
xdotool mousemove 600 500
expect_exit "a mouse move"

start_saver
xdotool key --clearmodifiers space
expect_exit "a key"

start_saver
xdotool click 1
expect_exit "a click"
