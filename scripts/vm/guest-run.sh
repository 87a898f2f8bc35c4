#!/bin/bash
# Inside the emulated machine (started by its init from the host's share, as
# /io/guest-run.sh):
# runs each install of /io/in/cases.txt in a fresh copy of a prepared Wine
# prefix, on one virtual display, and leaves what it saw in /io/out/NAME:
#   status      the installer's exit status
#   written.txt the files under C:\ it wrote or changed: path, size, md5
#   system.ini  C:\windows\system.ini after the run
#   uninstall.txt  `reg query ...\Uninstall /s /reg:32` after the run
#   uninstall-64.txt  the same in the 64-bit view (64-bit prefix only)
#   LABEL.txt, LABEL.png  each message box's texts and picture, in order
#   unexpected-N.txt, .png  boxes past the steps, answered with Return
#   after/      with THEN: its status, and the same files after it and a restart
# Then, when /io/in/suite names a build tree, as much of its ctest suite as
# fits in SS_SUITE_SECONDS (suite.log). A line per step goes to the console.
#
# cases.txt, a case a line, fields separated by tabs:
#   NAME  INSTALLER  CAPTION  STEPS  PREFIX  THEN
# PREFIX is 32 (32-bit Windows) or 64 (64-bit Windows, where the installer
# runs as a 32-bit program beside 64-bit ones). THEN, when given, is a Windows
# command line run after the installer (as `wine` starts it, 32 or 64 bits by
# its file), followed by a restart that carries out deletes left for it.
# STEPS, in order, separated by spaces: LABEL=KEY answers the next message
# box titled CAPTION with KEY after recording it; LABEL alone photographs the
# next window of that title that is not a message box (the progress dialog),
# when it shows before the next box (a fast install may show none).
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"  # the machine's init starts it with sh
set -uo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
in=/io/in out=/io/out
probe=$in/e2e_probe.exe
mkdir -p "$out" /tmp/wine64
printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "$@"\n' >/tmp/wine64/wine
chmod +x /tmp/wine64/wine
base_path=$PATH

Xvfb :5 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
export DISPLAY=:5
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done

# The window titled $1 that is visible, not $2, as an X id.
find_window() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${2:-none}" | tail -1
}
area() {  # the window's rectangle, as WxH+X+Y
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}
shot() {  # shot WINDOW FILE
  import -window root -crop "$(area "$1")" "$2" 2>/dev/null || import -window root "$2" 2>/dev/null
}
# Waits up to $3 s for a window titled $1 other than $2 while $4 runs.
wait_window() {
  local deadline=$((SECONDS + $3)) id
  while [ $SECONDS -lt $deadline ] && kill -0 "$4" 2>/dev/null; do
    id=$(find_window "$1" "$2")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
# Lists the files under C:\ with their sizes and times, to see what a run wrote.
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find . -type f -printf '%p\t%s\t%T@\n' | sort)
}

# What a run leaves: the files it wrote or changed under C:\ (against
# /tmp/before.txt), system.ini and the uninstall keys, in the folder $1.
record_state() {
  snapshot >/tmp/after.txt
  comm -13 /tmp/before.txt /tmp/after.txt | cut -f1 | while IFS= read -r f; do
    printf '%s\t%s\t%s\n' "$f" "$(stat -c %s "$WINEPREFIX/drive_c/$f")" \
      "$(md5sum <"$WINEPREFIX/drive_c/$f" | cut -c1-32)"
  done >"$1/written.txt"
  cp "$WINEPREFIX/drive_c/windows/system.ini" "$1/system.ini" 2>/dev/null
  local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  wine reg query "$key" /s /reg:32 2>/dev/null | tr -d '\r' >"$1/uninstall.txt"
  if [ "$WINEARCH" = win64 ]; then
    wine reg query "$key" /s /reg:64 2>/dev/null | tr -d '\r' >"$1/uninstall-64.txt"
  fi
}

run_case() {  # run_case NAME INSTALLER CAPTION STEPS PREFIX THEN
  local name=$1 file=$2 caption=$3 steps=$4 bits=${5:-32} then=${6:-} dir=$out/$1
  mkdir -p "$dir"
  echo "case $name: $file in a $bits-bit prefix"
  if [ "$bits" = 64 ]; then
    # 64-bit Wine's loader, which starts 32-bit programs with its 32-bit half.
    export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64 PATH=/tmp/wine64:$base_path
  else
    export WINEARCH=win32 PATH=$base_path
    unset WINELOADER
  fi
  export WINEPREFIX=/var/tmp/prefix-$name
  rm -rf "$WINEPREFIX"
  cp -a "/root/prefix$([ "$bits" = 64 ] && echo 64)" "$WINEPREFIX"
  wineserver -p  # one server for the case's programs: each start costs seconds here
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  snapshot >/tmp/before.txt
  cp "$in/$file" "/var/tmp/$file"
  local started=$SECONDS
  (cd /var/tmp && timeout 900 wine "/var/tmp/$file"; echo $? >"$dir/status") &
  local installer=$! answered=none step label key id photo=none photo_label=""
  for step in $steps; do
    label=${step%%=*}
    if [ "$label" != "$step" ]; then
      key=${step#*=}
      # The probe waits for the box and reads its texts through Windows.
      wine "$probe" box-text "$caption" "Z:$dir/$label.txt" >/dev/null 2>&1
      if id=$(wait_window "$caption" "$answered" 120 "$installer"); then
        # A photo that caught this box, the window before it gone by then, is no photo of that window.
        if [ "$id" = "$photo" ]; then
          rm -f "$dir/$photo_label.png"
          echo "case $name: '$photo_label' was gone before it could be photographed"
        fi
        sleep 0.5
        shot "$id" "$dir/$label.png"
        xdotool windowfocus --sync "$id" 2>/dev/null
        sleep 0.3
        xdotool key --clearmodifiers "$key"
        echo "case $name: answered '$label' with $key after $((SECONDS - started)) s"
        answered=$id
      else
        echo "case $name: no window titled '$caption' for '$label'"
      fi
    elif id=$(wait_window "$caption" "$answered" 60 "$installer"); then
      shot "$id" "$dir/$label.png"
      if [ "$(convert "$dir/$label.png" -format %k info: 2>/dev/null)" = 1 ]; then
        rm -f "$dir/$label.png"  # one colour: caught before it was drawn, or after it went
        echo "case $name: '$label' showed no picture yet"
      else
        echo "case $name: photographed '$label'"
        photo=$id photo_label=$label
      fi
    fi
  done
  # Boxes the steps did not expect are recorded and answered with Return, so
  # that the host sees what showed instead of the run waiting for its timeout.
  local extra=0
  while id=$(wait_window "$caption" "$answered" 30 "$installer"); do
    extra=$((extra + 1))
    wine "$probe" box-text "$caption" "Z:$dir/unexpected-$extra.txt" >/dev/null 2>&1
    shot "$id" "$dir/unexpected-$extra.png"
    xdotool windowfocus --sync "$id" 2>/dev/null
    xdotool key --clearmodifiers Return
    echo "case $name: answered an unexpected window with Return"
    answered=$id
  done
  wait "$installer"
  echo "case $name: exit status $(cat "$dir/status" 2>/dev/null) after $((SECONDS - started)) s"
  record_state "$dir"
  if [ -n "$then" ]; then
    mkdir -p "$dir/after"
    # Word splitting is meant: THEN is a program and its arguments.
    # shellcheck disable=SC2086
    (cd /var/tmp && timeout 300 wine $then; echo $? >"$dir/after/status")
    echo "case $name: '$then' exited with status $(cat "$dir/after/status") after $((SECONDS - started)) s"
    # The session ends; the next one carries out what waits for the restart.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    wineserver -p
    wine cmd /c exit >/dev/null 2>&1
    record_state "$dir/after"
  fi
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX" "/var/tmp/$file"
}

while IFS=$'\t' read -r name file caption steps bits then; do
  case $name in '' | '#'*) continue ;; esac
  run_case "$name" "$file" "$caption" "$steps" "$bits" "$then"
done <"$in/cases.txt"

if [ -f "$in/suite" ]; then
  . "$in/suite"  # SS_SUITE_TREE, SS_SUITE_SECONDS, SS_SUITE_ARGS
  echo "suite: ctest in $SS_SUITE_TREE for up to $SS_SUITE_SECONDS s"
  # The host's checkout (share "src", read-only) copied to the same path,
  # where the tests write: its sources, the win32 build and the native scrpack.
  mkdir -p /src "$SS_SUITE_TREE" &&
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro src /src &&
    tar -C /src --exclude=./.git --exclude=./build -cf - . | tar -C "$SS_SUITE_TREE" -xf - &&
    tar -C /src --exclude='*.obj' -cf - build/win32 build/native/tools/scrpack/scrpack |
    tar -C "$SS_SUITE_TREE" -xf -
  umount /src
  # The tests' own prefix is the prepared one, made inside this machine.
  mkdir -p "$SS_SUITE_TREE/build/wineprefix-win32"
  mount --bind /root/prefix "$SS_SUITE_TREE/build/wineprefix-win32"
  (cd "$SS_SUITE_TREE" && timeout "$SS_SUITE_SECONDS" ctest --preset win32 $SS_SUITE_ARGS) \
    >"$out/suite.log" 2>&1
  echo "suite: ctest ended with status $? ($(grep -c ' Test *#' "$out/suite.log") tests ran)"
fi
