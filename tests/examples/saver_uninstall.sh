#!/usr/bin/env bash
# The sample screensaver's /U in a copy of the Wine prefix: it removes what
# an install wrote for it and nothing else. One persistent wineserver holds
# the session: Wine carries out delayed deletions when a session starts, as
# Windows does at a restart.
#   saver_uninstall.sh Aquarium.scr AquaRT.dll
set -uo pipefail
scr=$1
runtime=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/wine-env.sh"
"$root/scripts/wine-prefix.sh"
tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"
wineserver -p
win=$WINEPREFIX/drive_c/windows
keys='HKLM\Software\Microsoft\Windows\CurrentVersion\UnInstall'
failures=0

w() { "$root/scripts/wine-run.sh" "$@"; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
absent() { [ ! -e "$1" ]; }
key_exists() { w reg query "$keys\\$1" >/dev/null 2>&1; }
key_absent() { ! key_exists "$1"; }
ini_value() { tr -d '\r' <"$win/system.ini" | sed -n 's/^SCRNSAVE\.EXE=//p'; }
ini_is() { [ "$(ini_value)" = "$1" ]; }

# What an install of NAME writes, with system.ini naming VALUE.
fake_install() {
  local name=$1 value=$2
  cp "$scr" "$win/$name.scr"
  printf 'player' >"$win/$name.exe"
  printf 'preview' >"$win/$name.prv"
  cp "$runtime" "$win/AquaRT.dll"
  w reg add "$keys\\$name.scr" /v DisplayName /t REG_SZ /d "$name ScreenSaver" /f >/dev/null
  w reg add "$keys\\$name.scr" /v UninstallString /t REG_SZ /d "C:\\windows\\$name.scr /U" /f \
    >/dev/null
  set_ini "$value"
}

set_ini() {
  sed -i '/^\[boot\]/,$d' "$win/system.ini"
  printf '[boot]\r\nSCRNSAVE.EXE=%s\r\n' "$1" >>"$win/system.ini"
}

uninstall() {  # uninstall WINDOWS-PATH-OF-SCR SWITCHES...; sets rc
  w "$@"
  rc=$?
}

restart() {
  wineserver -k
  wineserver -w
  w reg query 'HKCU\Control Panel' >/dev/null 2>&1  # a new session
  wineserver -p
}

scheduled_for_restart() {
  w reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations 2>/dev/null | grep -qi "windows.$1"
}
saver_switched_off() {
  w reg query 'HKCU\Control Panel\Desktop' /v ScreenSaveActive 2>/dev/null | grep -q 'REG_SZ *0'
}

# 1. The installed file removes itself; system.ini names it in capitals.
w reg add "$keys\\Other.scr" /v DisplayName /t REG_SZ /d "Other ScreenSaver" /f >/dev/null
fake_install Aquarium 'C:\WINDOWS\AQUARIUM.SCR'
uninstall 'C:\windows\Aquarium.scr' /U /Q
check "exit code 0" [ "$rc" -eq 0 ]
check "the player is deleted" absent "$win/Aquarium.exe"
check "the preview is deleted" absent "$win/Aquarium.prv"
check "the uninstall key is removed" key_absent Aquarium.scr
check "another program's key stays" key_exists Other.scr
check "the system.ini line is removed" ini_is ""
check "the runtime library stays" [ -e "$win/AquaRT.dll" ]
check "the running .scr is left for the restart" [ -e "$win/Aquarium.scr" ]
check "and scheduled for deletion" scheduled_for_restart Aquarium.scr
check "the screensaver is switched off" saver_switched_off
restart
check "after a restart the .scr is gone" absent "$win/Aquarium.scr"

# 2. A name with a space, system.ini naming another screensaver: that line stays.
fake_install 'My Aquarium' 'C:\windows\OTHER.SCR'
uninstall 'C:\windows\My Aquarium.scr' /U /Q
check "exit code 0 (space in the name)" [ "$rc" -eq 0 ]
check "its player is deleted" absent "$win/My Aquarium.exe"
check "its preview is deleted" absent "$win/My Aquarium.prv"
check "its key is removed" key_absent 'My Aquarium.scr'
check "system.ini naming another screensaver stays" ini_is 'C:\windows\OTHER.SCR'

# 3. system.ini names it by its short name, as the installer writes it.
fake_install 'My Aquarium' ''
short=$(winepath -s 'C:\windows\My Aquarium.scr' | tr -d '\r')
set_ini "$short"
uninstall 'C:\windows\My Aquarium.scr' /U /Q
check "a short-name system.ini line ($short) is removed" ini_is ""

# 4. Run from elsewhere: the installed copy is not the running file, so it is
#    deleted at once.
fake_install Aquarium 'C:\windows\Aquarium.scr'
mkdir -p "$WINEPREFIX/drive_c/elsewhere"
cp "$scr" "$WINEPREFIX/drive_c/elsewhere/Aquarium.scr"
uninstall 'C:\elsewhere\Aquarium.scr' /U /Q
check "exit code 0 (run from elsewhere)" [ "$rc" -eq 0 ]
check "the installed .scr is deleted at once" absent "$win/Aquarium.scr"
check "the running copy is not touched" [ -e "$WINEPREFIX/drive_c/elsewhere/Aquarium.scr" ]

# 5. Asked, and answered No: nothing is removed.
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
  fake_install Aquarium 'C:\windows\Aquarium.scr'
  w 'C:\windows\Aquarium.scr' /U &
  pid=$!
  for i in $(seq 1 120); do
    box=$(xdotool search --onlyvisible --name '^Aquarium$' 2>/dev/null | head -1)
    [ -n "$box" ] && break
    sleep 0.25
  done
  if [ -n "$box" ]; then
    sleep 0.5
    xdotool windowactivate --sync "$box" 2>/dev/null
    xdotool key --clearmodifiers n
  fi
  for i in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    rc=timeout
  else
    wait "$pid"
    rc=$?
  fi
  check "the question is shown" [ -n "$box" ]
  check "answered No: exit code 1" [ "$rc" = 1 ]
  check "answered No: the player stays" [ -e "$win/Aquarium.exe" ]
  check "answered No: the key stays" key_exists Aquarium.scr
  check "answered No: system.ini stays" ini_is 'C:\windows\Aquarium.scr'
else
  echo "skipped: the question (needs an X display and xdotool)"
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
