#!/usr/bin/env bash
# Inside the virtual display: runs the installer, answers its question, and
# photographs the question, the progress dialog and the closing message.
set -euo pipefail
out=$1
shot() { import -window root -crop "$2" "$out/$1.png" 2>/dev/null || import -window root "$out/$1.png"; }
# Every window of the installer is titled with the screensaver's name.
wait_window() {
  local deadline=$((SECONDS + $1)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name '^Aquarium$' 2>/dev/null | head -1 || true)
    if [ -n "$id" ] && [ "$id" != "${2:-}" ]; then echo "$id"; return 0; fi
    sleep 0.05
  done
  return 1
}
area() { # the window's rectangle, as WxH+X+Y
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}

wine "$out/AquariumSetup.exe" &
installer=$!

question=$(wait_window 90) || { echo "demo: the question did not appear" >&2; exit 1; }
sleep 0.5
shot question "$(area "$question")"
xdotool windowactivate --sync "$question" key --clearmodifiers Return 2>/dev/null ||
  xdotool key --window "$question" Return

if dialog=$(wait_window 30 "$question"); then
  shot dialog "$(area "$dialog")"
fi
message=$(wait_window 60 "${dialog:-$question}") || { echo "demo: no closing message" >&2; exit 1; }
sleep 0.5
shot message "$(area "$message")"
xdotool windowactivate --sync "$message" key --clearmodifiers Return 2>/dev/null ||
  xdotool key --window "$message" Return
# Under set -e a bare wait would end the demo on a failing status, unreported.
status=0
wait "$installer" || status=$?
echo "demo: the installer exited with status $status"
