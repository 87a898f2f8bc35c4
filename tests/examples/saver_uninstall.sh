#!/usr/bin/env bash
# The sample screensaver's /U in a copy of the Wine prefix: it removes what
# an install wrote for it and nothing else; and the SDK's routine behind it,
# run with other names by uninstall_names. One persistent wineserver holds
# the session: Wine carries out delayed deletions when a session starts, as
# Windows does at a restart.
#   saver_uninstall.sh Aquarium.scr AquaRT.dll uninstall_names.exe
set -uo pipefail
scr=$1
runtime=$2
names=$3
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
wineserver -p </dev/null >/dev/null 2>&1  # holds none of the test runner's pipes
win=$WINEPREFIX/drive_c/windows
keys='HKLM\Software\Microsoft\Windows\CurrentVersion\UnInstall'
failures=0

w() { wine "$@"; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
absent() {  # absent FILE...
  local f
  for f; do [ ! -e "$f" ] || return 1; done
}
# The key in either registry view.
key_exists() {
  w reg query "$keys\\$1" /reg:64 >/dev/null 2>&1 || w reg query "$keys\\$1" /reg:32 >/dev/null 2>&1
}
key_absent() { ! key_exists "$1"; }
ini_value() { tr -d '\r' <"$win/system.ini" | sed -n 's/^SCRNSAVE\.EXE=//p'; }
ini_is() { [ "$(ini_value)" = "$1" ]; }

# What an install of the sample as NAME.scr writes (its player and runtime
# library keep the manifest's names), with its key in registry VIEW (32 or
# 64) and system.ini naming VALUE.
fake_install() {
  local name=$1 value=$2 view=$3
  cp "$scr" "$win/$name.scr"
  printf 'player' >"$win/Aquarium.exe"
  printf 'preview' >"$win/Aquarium.prv"
  cp "$runtime" "$win/AquaRT.dll"
  add_key "$name.scr" "$view"
  w reg add "$keys\\$name.scr" /v UninstallString /t REG_SZ /d "C:\\windows\\$name.scr /U" /f \
    /reg:"$view" >/dev/null
  set_ini "$value"
}
add_key() {  # add_key NAME VIEW
  w reg add "$keys\\$1" /v DisplayName /t REG_SZ /d "$1" /f /reg:"$2" >/dev/null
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
  wineserver -p </dev/null >/dev/null 2>&1
}

scheduled_for_restart() {
  w reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations 2>/dev/null | grep -qi "windows.$1"
}
saver_switched_off() {
  w reg query 'HKCU\Control Panel\Desktop' /v ScreenSaveActive 2>/dev/null | grep -q 'REG_SZ *0'
}

# 1. The installed file removes itself; system.ini names it in capitals; the
#    key is in the 32-bit view, where the 32-bit installer writes it on 64-bit
#    Windows; no other screensaver names the runtime library.
add_key Other.scr 64
add_key Other.scr 32
fake_install Aquarium 'C:\WINDOWS\AQUARIUM.SCR' 32
uninstall 'C:\windows\Aquarium.scr' /U /Q
check "exit code 0" [ "$rc" -eq 0 ]
check "the player is deleted" absent "$win/Aquarium.exe"
check "the preview is deleted" absent "$win/Aquarium.prv"
check "the uninstall key in the 32-bit view is removed" key_absent Aquarium.scr
check "another program's key stays" key_exists Other.scr
check "the system.ini line is removed" ini_is ""
check "the runtime library no other screensaver names is deleted" absent "$win/AquaRT.dll"
check "the running .scr is left for the restart" [ -e "$win/Aquarium.scr" ]
check "and scheduled for deletion" scheduled_for_restart Aquarium.scr
check "the screensaver is switched off" saver_switched_off
restart
check "after a restart the .scr is gone" absent "$win/Aquarium.scr"

# 2. A name with a space, the key in the 64-bit view, system.ini naming
#    another screensaver: that line stays. Another installed copy of the
#    sample names the runtime library: it stays.
cp "$scr" "$win/Other.scr"
fake_install 'My Aquarium' 'C:\windows\OTHER.SCR' 64
uninstall 'C:\windows\My Aquarium.scr' /U /Q
check "exit code 0 (space in the name)" [ "$rc" -eq 0 ]
check "its player is deleted" absent "$win/Aquarium.exe"
check "its key in the 64-bit view is removed" key_absent 'My Aquarium.scr'
check "system.ini naming another screensaver stays" ini_is 'C:\windows\OTHER.SCR'
check "a runtime library another screensaver names stays" [ -e "$win/AquaRT.dll" ]
rm -f "$win/Other.scr"

# 3. system.ini names it by its short name, as the installer writes it.
fake_install 'My Aquarium' '' 64
short=$(w winepath -s 'C:\windows\My Aquarium.scr' | tr -d '\r')
check "the short name ($short) is not the long one" [ -n "$short" -a "$short" != 'C:\windows\My Aquarium.scr' ]
set_ini "$short"
uninstall 'C:\windows\My Aquarium.scr' /U /Q
check "a short-name system.ini line is removed" ini_is ""
restart  # the running copy goes at the restart; the rows below count the screensavers left
check "after a restart 'My Aquarium.scr' is gone" absent "$win/My Aquarium.scr"

# 4. Run from elsewhere: the installed copy is not the running file, so it is
#    deleted at once.
fake_install Aquarium 'C:\windows\Aquarium.scr' 64
mkdir -p "$WINEPREFIX/drive_c/elsewhere"
cp "$scr" "$WINEPREFIX/drive_c/elsewhere/Aquarium.scr"
uninstall 'C:\elsewhere\Aquarium.scr' /U /Q
check "exit code 0 (run from elsewhere)" [ "$rc" -eq 0 ]
check "the installed .scr is deleted at once" absent "$win/Aquarium.scr"
check "the running copy is not touched" [ -e "$WINEPREFIX/drive_c/elsewhere/Aquarium.scr" ]

# 5. The routine with other names. Every file named, none running: all go at
#    once, and the report says so (bits: screensaver 1, player 2, preview 4,
#    extra 8, 64-bit key 40); the preview of a player without a dot is its
#    name with .prv.
names_run() {  # names_run SCR PLAYER EXTRA RUNTIME; sets rc and out
  out=$(w "$names" "$@" 2>/dev/null | tr -d '\r')
  rc=$?
}
for f in Probe.scr Player Player.prv Probe.dat; do printf 'x' >"$win/$f"; done
add_key Probe.scr 64
names_run Probe.scr Player Probe.dat -
check "every file named: exit code 0" [ "$rc" -eq 0 ]
check "every file named: reported ($out)" [ "$out" = "removed=04f at_restart=000 failed=000 kept=000" ]
check "every file named: all gone" absent "$win/Probe.scr" "$win/Player" "$win/Player.prv" "$win/Probe.dat"

# A name that leaves the Windows directory, in any place: nothing at all is
# done, and a file outside the Windows directory that it reaches stays.
printf 'x' >"$WINEPREFIX/drive_c/decoy.exe"
printf 'x' >"$win/Probe.exe"
add_key Probe.scr 64
while read -r scr_name player extra runtime_name; do
  names_run "$scr_name" "$player" "$extra" "$runtime_name"
  row="$scr_name $player $extra $runtime_name"
  check "refused: $row: exit code 3" [ "$rc" -eq 3 ]
  check "refused: $row: nothing touched" [ -e "$WINEPREFIX/drive_c/decoy.exe" -a -e "$win/Probe.exe" ]
done <<'ROWS'
Probe.scr ..\decoy.exe - -
Probe.scr C:\decoy.exe - -
Probe.scr C:decoy.exe - -
Probe.scr sub/../../decoy.exe - -
Probe.scr Probe.exe .. -
Probe.scr Probe.exe - ..\decoy.exe
Probe.scr Probe.exe - *.exe
..\decoy.exe Probe.exe - -
. Probe.exe - -
ROWS
check "refused: the key stays" key_exists Probe.scr

# The runtime library stays while another screensaver file names it, in any
# case, as 8-bit text or UTF-16, also across the routine's reads.
utf16() { printf '%s' "$1" | iconv -f ASCII -t UTF-16LE; }
while read -r what content; do
  cp "$runtime" "$win/AquaRT.dll"
  case $content in
    sample) cp "$scr" "$win/Other.scr" ;;
    utf16) utf16 'xx aquart.DLL xx' >"$win/Other.scr" ;;
    straddling) { head -c 16380 /dev/zero; printf 'AQUART.DLL'; } >"$win/Other.scr" ;;
    straddling16) { head -c 16379 /dev/zero; utf16 'AquaRT.dll'; } >"$win/Other.scr" ;;
    unnamed) printf 'AquaRT.dl AquaRT-dll' >"$win/Other.scr" ;;
  esac
  names_run Probe.scr - - AquaRT.dll
  if [ "$what" = kept ]; then
    check "runtime named by $content: kept ($out)" [ -e "$win/AquaRT.dll" ]
  else
    check "runtime not named by $content: deleted ($out)" absent "$win/AquaRT.dll"
  fi
  rm -f "$win/Other.scr"
done <<'ROWS'
kept sample
kept utf16
kept straddling
kept straddling16
deleted unnamed
ROWS

# 6. Asked: answered No, nothing is removed; answered Yes, it is, and the
#    report that follows is shown and answered.
box_titled() {  # box_titled TITLE: waits for the window; its id in box
  box=
  for i in $(seq 1 120); do
    box=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$box" ] && return 0
    sleep 0.25
  done
  return 1
}
press() {  # press KEY: on the window in box, then waits until it is gone
  sleep 0.5
  xdotool windowactivate --sync "$box" 2>/dev/null
  xdotool key --clearmodifiers "$1"
  for i in $(seq 1 40); do
    xdotool search --onlyvisible --name '^Aquarium$' 2>/dev/null | grep -qx "$box" || return 0
    sleep 0.25
  done
}
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
  for answer in n y; do
    fake_install Aquarium 'C:\windows\Aquarium.scr' 64
    w 'C:\windows\Aquarium.scr' /U &
    pid=$!
    box_titled Aquarium && press "$answer"
    check "answered $answer: the question is shown" [ -n "$box" ]
    if [ "$answer" = y ]; then
      box_titled Aquarium && press Return
      check "answered y: the report is shown" [ -n "$box" ]
    fi
    for i in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      rc=timeout
    else
      wait "$pid"
      rc=$?
    fi
    if [ "$answer" = n ]; then
      check "answered No: exit code 1" [ "$rc" = 1 ]
      check "answered No: the player stays" [ -e "$win/Aquarium.exe" ]
      check "answered No: the key stays" key_exists Aquarium.scr
      check "answered No: system.ini stays" ini_is 'C:\windows\Aquarium.scr'
    else
      check "answered Yes: exit code 0" [ "$rc" = 0 ]
      check "answered Yes: the player is deleted" absent "$win/Aquarium.exe"
      check "answered Yes: the key is removed" key_absent Aquarium.scr
      check "answered Yes: system.ini is cleared" ini_is ""
    fi
  done
else
  echo "skipped: the question (needs an X display and xdotool)"
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
