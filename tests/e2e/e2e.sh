#!/usr/bin/env bash
# End-to-end installs: e2e.sh CASE
#
# Each case writes a manifest, packs an installer with scrpack, copies the
# build's pristine Wine prefix, runs the installer there on the X display of
# the caller (xvfb-run), answers its message boxes with xdotool and checks
# what it left: files in the Windows directory, system.ini, the registry,
# and what the programs it started recorded.
#
# Environment (set by CMake): SS_INSTALLER SS_SCRPACK SS_EXAMPLES SS_SAVER
# SS_PROBE SS_RECORDER SS_RUNTIME_V3 SS_WINE_ARCH SS_WORK SS_SCRIPTS.
# SS_SCRPACK may name the native scrpack or scrpack.exe (run under Wine).
set -euo pipefail

CASE=${1:?usage: e2e.sh CASE}
: "${DISPLAY:?needs an X display: run under xvfb-run}"
command -v xdotool >/dev/null || { echo "e2e: xdotool is missing"; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/../support/test_package.sh"
W=$SS_WORK/$CASE
rm -rf "$W"
mkdir -p "$W"
cd "$W"
source "$SS_SCRIPTS/wine-env.sh"
FAILED=0

fail() {
    echo "FAIL [$CASE]: $*"
    FAILED=1
}
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok   [$CASE]: $what"; else fail "$what"; fi
}
check_eq() {  # check_eq DESCRIPTION ACTUAL EXPECTED
    if [ "$2" == "$3" ]; then
        echo "ok   [$CASE]: $1"
    else
        fail "$1: got '$2', expected '$3'"
    fi
}

# A prefix's Wine session: one server from the first program to the last.
# Left to itself a server shuts down a few seconds after its last program
# ends, and a program that starts just then meets a server on its way out.
# The server keeps nothing of the test's output open: a test runner waits
# for its pipes to close, and this server ends only when it is told to.
start_wine_session() {
    wineserver -p </dev/null >/dev/null 2>&1
}
# Ends the session of the current prefix, as a restart would, and waits
# until its server is gone.
end_wine_session() {
    [ -n "${WINEPREFIX:-}" ] || return 0
    wineserver -k 2>/dev/null || true
    timeout 30 wineserver -w 2>/dev/null || true
}

finish() {
    local status=$?
    end_wine_session
    if [ -d "$W/prefix-pack" ]; then WINEPREFIX=$W/prefix-pack end_wine_session; fi
    if [ $status -ne 0 ] || [ $FAILED -ne 0 ]; then
        echo "e2e [$CASE]: failed; the case's files stay in $W"
        exit 1
    fi
    rm -rf "$W"
    echo "e2e [$CASE]: passed"
}
trap finish EXIT
set -E
trap 'echo "e2e [$CASE]: line $LINENO failed: $BASH_COMMAND" >&2' ERR

# ---- Prefix -----------------------------------------------------------------

# A fresh copy of the pristine prefix; windows stay unmanaged by the absent
# window manager, so that showing and hiding them takes no X round trips.
new_prefix() {  # new_prefix NAME
    end_wine_session
    export WINEPREFIX=$W/$1
    "$SS_SCRIPTS/wine-prefix.sh" "$WINEPREFIX"
    WIN=$WINEPREFIX/drive_c/windows
    start_wine_session
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}

# The Unix path of a C: path.
unix_path() { local p=${1#[Cc]:\\}; echo "$WINEPREFIX/drive_c/${p//\\//}"; }

# ---- Packing ----------------------------------------------------------------

# scrpack: the native one, or scrpack.exe under Wine in a prefix of its own,
# so that the prefix an installer runs in stays as it was copied.
scrpack_run() {
    if [[ $SS_SCRPACK != *.exe ]]; then
        "$SS_SCRPACK" "$@"
        return
    fi
    if [ ! -d "$W/prefix-pack" ]; then
        "$SS_SCRIPTS/wine-prefix.sh" "$W/prefix-pack"
        WINEPREFIX=$W/prefix-pack start_wine_session
    fi
    WINEPREFIX=$W/prefix-pack wine "$SS_SCRPACK" "$@"
}
pack() {  # pack MANIFEST OUTPUT
    cp "$SS_INSTALLER" stub.exe
    scrpack_run -q build "$1" --stub stub.exe -o "$2"
}

# Manifests are written with installer_table and entry (test_package.sh).

# The sample's files and the tests' own, copied beside the manifests.
fixtures() {
    cp "$SS_SAVER" saver.scr
    cp "$SS_EXAMPLES/player/Aquarium.exe" player.exe
    cp "$SS_EXAMPLES/player/player-bare.exe" player-bare.exe
    cp "$SS_EXAMPLES/player/movie.swf" movie.swf
    cp "$SS_EXAMPLES/runtime/AquaRT.dll" runtime_v2.dll
    cp "$SS_EXAMPLES/runtime/v1/AquaRT.dll" runtime_v1.dll
    cp "$SS_RUNTIME_V3" runtime_v3.dll
    cp "$SS_EXAMPLES/saver/Aquarium.scr" aquarium.scr
    cp "$SS_EXAMPLES/saver/Aquarium.txt" readme.txt
    printf 'extra file\r\n' > extra.dat
    printf 'the end of the player' > swfterm.bin
    printf 'a preview movie of its own' > preview.swf
}

# ---- Running ----------------------------------------------------------------

# Starts a Wine program in the background, for at most SECONDS; its exit
# code lands in RC_FILE, and what Wine said while it ran (its errors, the
# modules it loaded) in RC_FILE.wine. $! is the job.
start_wine() {  # start_wine RC_FILE SECONDS ARG...
    local rc_file=$1 seconds=$2
    shift 2
    rm -f "$rc_file"
    (
        set +e
        WINEDEBUG=fixme-all,err+all,+loaddll timeout --foreground "$seconds" wine "$@" 2> "$rc_file.wine"
        echo $? > "$rc_file"
    ) &
}
# Starts the installer in the background; its exit code lands in $W/rc.
start_installer() {  # start_installer FILE
    start_wine "$W/rc" 120 "$1"
    INSTALLER=$!
}
# Waits for the installer (in this shell: it is this shell's child); RC is
# its exit code.
wait_installer() {
    wait "$INSTALLER" || true
    RC=$(cat "$W/rc" 2>/dev/null || echo none)
}
# Checks the installer's exit code; when it is not the one expected, shows
# what Wine said while the installer ran.
check_rc() {  # check_rc DESCRIPTION EXPECTED
    check_eq "$1" "$RC" "$2"
    [ "$RC" != "$2" ] || return 0
    echo "what Wine said while it ran (the end of $W/rc.wine):"
    tail -n 30 "$W/rc.wine" 2>/dev/null | sed 's/^/    /'
}
# The installer from start to end, for cases with no message to answer.
run_installer() {  # run_installer FILE
    start_installer "$1"
    wait_installer
}
# Polls every 0.1 s, at most TRIES times, until TEST holds; the caller checks
# what it waited for.
await() {  # await TRIES TEST...
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 0
}

# Waits for the message box titled CAPTION (the probe finds it by its exact
# title, so this checks the caption), records its texts in FILE, then
# answers it with KEY through the X keyboard.
answer_box() {  # answer_box CAPTION KEY FILE
    wine "$SS_PROBE" box-text "$1" "$3" >/dev/null 2>&1 || true
    local id=""
    for _ in $(seq 50); do  # mapped on the X side a moment after it shows
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    if [ -z "$id" ]; then
        fail "no visible window titled '$1' to answer"
        return
    fi
    xdotool windowfocus --sync "$id" 2>/dev/null || true
    sleep 0.3
    xdotool key --clearmodifiers "$2"
    # Gone before the next box is looked for, which may bear the same title.
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -qx "$id" || return 0
        sleep 0.1
    done
    fail "the window titled '$1' is still there after $2"
}
# Photographs the next visible window titled CAPTION other than SKIP into
# FILE; PHOTOGRAPHED is its id (empty when none came).
photograph() {  # photograph CAPTION FILE SKIP
    PHOTOGRAPHED=""
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${3:-none}" | tail -1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || return 0
    PHOTOGRAPHED=$id
    sleep 0.3
    import -window "$id" "$2" 2>/dev/null || true
}
box_static() { sed -n 's/^static=//p' "$1"; }
box_buttons() { sed -n 's/^button=//p' "$1" | tr '\n' ' ' | sed 's/ $//'; }

# ---- Reading the results ----------------------------------------------------

UNINSTALL='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall'
reg_value() {  # reg_value KEY NAME: the value's data, or nothing
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p" || true
}
ini_value() {  # ini_value KEY: the value in system.ini
    tr -d '\r' < "$WIN/system.ini" | sed -n "s/^$1=//p"
}
key_absent() { ! wine reg query "$1" /reg:"$2" >/dev/null 2>&1; }  # key_absent KEY VIEW
same() { cmp -s "$1" "$2"; }
absent() { [ ! -e "$1" ]; }

# The 28 bytes at the settings place of the installed test screensaver, as it
# reads them itself when started.
saver_settings() {  # saver_settings WINDOWS_PATH
    rm -f "$WINEPREFIX/drive_c/settings.txt"
    SS_RECORD_FILE='C:\settings.txt' wine "$1" /c >/dev/null 2>&1 || true
    sed -n 's/^settings=//p' "$WINEPREFIX/drive_c/settings.txt"
}
# The PatchBlock that a=1, b=2 gives: "3U3G", 20, then 7, 0x32, 0xFF, zeros.
PATCHED_1_2=33553347140000000700000032ff0000000000000000000000000000
MARKER_PLACE=31554c4732554c470000000000000000000000000000000000000000

# Offsets of the entries of an archive, "NAME OFFSET" per line.
entry_offsets() {
    scrpack_run list "$1" | awk '$2 == "stored" || $2 == "compressed" || $2 == "inline" { print $1, $4 }'
}

# ---- Cases --------------------------------------------------------------------

# Everything on, nothing asked or shown: the screensaver file is an archive
# (patched main entry, a content entry and an alias of it), the player, its
# preview cut from the player's trailer, the runtime library (none installed
# yet), the extra file, system.ini, the uninstall key.
case_full() {
    fixtures
    {
        installer_table Cubes.scr Cubes.exe 'extra_file_name = "Cubes.dat"' 'extra_entry = "EXTRA"' \
            'content_entry_1 = "C1"' 'content_entry_2 = "C2"' \
            'runtime_file_name = "AquaRT.dll"' 'runtime_entry = "RT"' \
            'make_preview = true' 'patch_value_a = 1' 'patch_value_b = 2'
        entry SAVER saver.scr
        entry C1 movie.swf
        entry C2 movie.swf
        entry PROJECTOR player.exe
        entry RT runtime_v2.dll
        entry EXTRA extra.dat 'storage = "stored"'
    } > full.toml
    pack full.toml full.exe
    new_prefix prefix
    run_installer full.exe

    check_rc "exit code, with no message shown" 0

    cp "$WIN/Cubes.scr" installed.scr
    local offsets
    offsets=$(entry_offsets installed.scr)
    check_eq "screensaver file's entries" "$(echo "$offsets" | awk '{print $1}' | tr '\n' ' ')" "SAVER C1 C2 "
    check_eq "C2 is an alias of C1" "$(echo "$offsets" | awk '$1=="C2"{print $2}')" \
        "$(echo "$offsets" | awk '$1=="C1"{print $2}')"
    check "the archive reads back whole" scrpack_run -q verify installed.scr
    mkdir -p out && scrpack_run -q extract installed.scr C2 -C out
    check "C2 holds the content expanded" same out/C2 movie.swf
    check_eq "settings block patched into the main entry (byte 5 = 1 - 2)" \
        "$(saver_settings 'C:\windows\Cubes.scr')" "$PATCHED_1_2"
    check "player file" same "$WIN/Cubes.exe" player.exe
    check "preview cut from the player's trailer" same "$WIN/Cubes.prv" movie.swf
    check "runtime library written (none was installed)" same "$WIN/AquaRT.dll" runtime_v2.dll
    check "extra file" same "$WIN/Cubes.dat" extra.dat
    check_eq "system.ini [boot] SCRNSAVE.EXE" "$(ini_value SCRNSAVE.EXE)" 'C:\windows\Cubes.scr'
    check_eq "screensaver switched on" "$(reg_value 'HKCU\Control Panel\Desktop' ScreenSaveActive)" 1
    check_eq "uninstall DisplayName" "$(reg_value "$UNINSTALL\\Cubes.scr" DisplayName)" "Cubes ScreenSaver"
    check_eq "uninstall UninstallString" "$(reg_value "$UNINSTALL\\Cubes.scr" UninstallString)" \
        'C:\windows\Cubes.scr /U'
}

# The runtime library is written only when the installed one is missing or
# older than 2: a current one (3) stays, an old one (1) is replaced.
case_runtime() {
    fixtures
    {
        installer_table Rt.scr Rt.exe 'runtime_file_name = "AquaRT.dll"' 'runtime_entry = "RT"'
        entry SAVER saver.scr
        entry PROJECTOR player.exe
        entry RT runtime_v2.dll
    } > rt.toml
    pack rt.toml rt.exe
    new_prefix prefix-current
    cp runtime_v3.dll "$WIN/AquaRT.dll"
    run_installer rt.exe

    check_rc "exit code (current runtime)" 0
    check "a current runtime library stays" same "$WIN/AquaRT.dll" runtime_v3.dll
    check "the install went on" same "$WIN/Rt.exe" player.exe

    new_prefix prefix-old
    cp runtime_v1.dll "$WIN/AquaRT.dll"
    run_installer rt.exe

    check_rc "exit code (old runtime)" 0
    check "an old runtime library is replaced" same "$WIN/AquaRT.dll" runtime_v2.dll
}

# The progress dialog: it appears centred with its text, the bar moves
# towards the range that progress_total gives, and the dialog ends itself
# before the closing message.
case_dialog() {
    fixtures
    head -c 4500000 /dev/urandom | base64 -w 76 > big.txt
    {
        installer_table Bigfish.scr Bigfish.exe 'progress_text = "Installing the big fish..."' \
            'show_progress = true' 'final_message = "The big fish is in."' 'content_entry_1 = "DATA"'
        entry SAVER saver.scr
        entry DATA big.txt
        entry PROJECTOR player.exe
    } > dialog.toml
    pack dialog.toml dialog.exe
    new_prefix prefix
    local total
    total=$(scrpack_run config dialog.exe | sed -n 's/^progress_total = \([0-9]*\).*/\1/p')
    wine "$SS_PROBE" watch-dialog Bigfish "$W/dialog.txt" >/dev/null 2>&1 &
    local watcher=$!
    sleep 1
    start_installer dialog.exe
    wait "$watcher" || true
    local log=$W/dialog.txt
    check_eq "dialog text" "$(sed -n 's/^text=//p' "$log")" "Installing the big fish..."
    check_eq "bar range: progress_total / 1024" "$(sed -n 's/^range=//p' "$log")" "$((total / 1024))"
    local positions
    positions=$(sed -n 's/^pos=//p' "$log")
    check "the bar moved (at least 5 positions seen)" [ "$(echo "$positions" | wc -l)" -ge 5 ]
    check "the bar only moved forward" bash -c "printf '%s\n' \"$positions\" | sort -n -c"
    check "the bar came near its end" [ "$(echo "$positions" | tail -1)" -ge $((total / 1024 * 9 / 10)) ]
    check_eq "the dialog ended itself" "$(tail -1 "$log")" ended
    local width height rect x y w h
    read -r width height < <(xdotool getdisplaygeometry)
    rect=$(sed -n 's/^rect=//p' "$log")
    IFS=, read -r x y w h <<< "$rect"
    check_eq "dialog centred on the desktop" "$x,$y" "$(((width - w) / 2)),$(((height - h) / 2))"

    answer_box Bigfish Return closing.txt
    check_eq "closing message" "$(box_static closing.txt)" "The big fish is in."
    check_eq "closing message has an OK button" "$(box_buttons closing.txt)" "OK"
    wait_installer

    check_rc "exit code" 0
    check "installed" same "$WIN/Bigfish.exe" player.exe
}

question_manifest() {  # question_manifest NAME: a manifest with a question
    {
        installer_table Fins.scr Fins.exe 'question_text = "Install the Fins screensaver?"' \
            'final_message = "Fins is installed."'
        entry SAVER saver.scr
        entry PROJECTOR player.exe
    } > "$1.toml"
}

# No: nothing is installed and nothing more is said.
case_question_no() {
    fixtures
    question_manifest q
    pack q.toml q.exe
    new_prefix prefix
    start_installer q.exe
    answer_box Fins n question.txt
    check_eq "question text" "$(box_static question.txt)" "Install the Fins screensaver?"
    check_eq "question buttons" "$(box_buttons question.txt)" "&Yes &No"
    wait_installer

    check_rc "exit code: declined, with no further message" 1
    check "no screensaver file" absent "$WIN/Fins.scr"
    check "no player file" absent "$WIN/Fins.exe"
    check_eq "no system.ini entry" "$(ini_value SCRNSAVE.EXE)" ""
    check_eq "no uninstall key" "$(reg_value "$UNINSTALL\\Fins.scr" UninstallString)" ""
}

# Yes: installed, then the closing message.
case_question_yes() {
    fixtures
    question_manifest q
    pack q.toml q.exe
    new_prefix prefix
    start_installer q.exe
    answer_box Fins Return question.txt
    answer_box Fins Return closing.txt
    check_eq "closing message" "$(box_static closing.txt)" "Fins is installed."
    wait_installer

    check_rc "exit code" 0
    check "screensaver file" [ -s "$WIN/Fins.scr" ]
    check "player file" same "$WIN/Fins.exe" player.exe
    check_eq "uninstall key" "$(reg_value "$UNINSTALL\\Fins.scr" UninstallString)" 'C:\windows\Fins.scr /U'
}

# A main entry whose marker is gone: the copy fails, the screensaver file is
# deleted, nothing more is written and the failure message is shown.
case_failure() {
    fixtures
    {
        installer_table Broken.scr Broken.exe 'final_message = "Broken is installed."' \
            'failure_message = "Broken could not be installed."' 'make_preview = true'
        entry SAVER saver.scr 'storage = "stored"'
        entry PROJECTOR player.exe
    } > fail.toml
    pack fail.toml fail.exe
    # The stored main entry is the only place where the marker is spelled out.
    # Changing it would make the install fail halfway; the seal refuses the
    # changed byte before anything is shown or written.
    local at
    at=$(grep -obUa "$(settings_marker)" fail.exe | cut -d: -f1)
    check_eq "one marker in the installer" "$(echo "$at" | wc -l)" 1
    printf 'X' | dd of=fail.exe bs=1 seek=$((at + 7)) conv=notrunc status=none
    new_prefix prefix
    start_installer fail.exe
    answer_box Broken Return failure.txt
    check_eq "the damaged-file message, not the failure message" "$(box_static failure.txt)" \
        "The installer file appears to be damaged. Please get a fresh copy."
    wait_installer

    check_rc "exit code: failed" 2
    check "screensaver file deleted" absent "$WIN/Broken.scr"
    check "no player file" absent "$WIN/Broken.exe"
    check "no preview" absent "$WIN/Broken.prv"
    check_eq "no system.ini entry" "$(ini_value SCRNSAVE.EXE)" ""
    check_eq "no uninstall key" "$(reg_value "$UNINSTALL\\Broken.scr" UninstallString)" ""
}

# A truncated installer: its directory is gone; the fixed message, nothing
# created.
case_damaged() {
    fixtures
    {
        installer_table Torn.scr Torn.exe 'failure_message = "Torn could not be installed."'
        entry SAVER saver.scr
        entry PROJECTOR player.exe
    } > damaged.toml
    pack damaged.toml whole.exe
    head -c $(($(stat -c %s whole.exe) - 100)) whole.exe > damaged.exe
    new_prefix prefix
    start_installer damaged.exe
    answer_box Torn Return damaged.txt
    check_eq "damaged-file message" "$(box_static damaged.txt)" \
        "The installer file appears to be damaged. Please get a fresh copy."
    wait_installer

    check_rc "exit code: damaged" 2
    check "no screensaver file" absent "$WIN/Torn.scr"
    check "no player file" absent "$WIN/Torn.exe"
}

# The player file cannot be written (a folder stands where it goes): the
# screensaver file is deleted and the failure message is shown.
case_player_failure() {
    fixtures
    {
        installer_table Halfway.scr Halfway.exe 'final_message = "Halfway is installed."' \
            'failure_message = "Halfway could not be installed."'
        entry SAVER saver.scr
        entry PROJECTOR player.exe
    } > pf.toml
    pack pf.toml pf.exe
    new_prefix prefix
    mkdir "$WIN/Halfway.exe"
    start_installer pf.exe
    answer_box Halfway Return failure.txt
    check_eq "failure message" "$(box_static failure.txt)" "Halfway could not be installed."
    wait_installer
    check_rc "exit code: failed" 2
    check "screensaver file deleted" absent "$WIN/Halfway.scr"
    check "no player file" [ -d "$WIN/Halfway.exe" ]
    check_eq "no system.ini entry" "$(ini_value SCRNSAVE.EXE)" ""
}

# A failure after activation (the preview cannot be written): the closing
# message is shown and the failure message is not, the uninstall entry is not
# made and the post-install action does not run; system.ini keeps its entry.
case_late_failure() {
    fixtures
    action_manifest late Late.scr start-screensaver 'make_preview = true' \
        'final_message = "Late is installed."' 'failure_message = "Late could not be installed."'
    entry PREVIEWSWF preview.swf >> late.toml
    pack late.toml late.exe
    new_prefix prefix
    mkdir "$WIN/Act.prv"  # where the preview goes: a folder, so it cannot be created
    SS_RECORD_FILE='C:\record.txt' start_installer late.exe
    answer_box Late Return closing.txt
    check_eq "the closing message, not the failure message" "$(box_static closing.txt)" "Late is installed."
    wait_installer
    check_rc "exit code: failed, though the closing message was shown" 2
    sleep 1
    check "no post-install action (the screensaver was not started)" absent "$WINEPREFIX/drive_c/record.txt"
    check_eq "no uninstall key" "$(reg_value "$UNINSTALL\\Late.scr" UninstallString)" ""
    check_eq "system.ini entry stays" "$(ini_value SCRNSAVE.EXE)" 'C:\windows\Late.scr'
    check "screensaver file stays" [ -s "$WIN/Late.scr" ]
}

# The stub as built, never packed: its configuration does not read back; it
# says it is damaged, under the name of its own file, and does nothing else.
case_bare_stub() {
    new_prefix prefix
    cp "$SS_INSTALLER" Setup.exe
    start_installer Setup.exe
    answer_box Setup Return damaged.txt
    check_eq "damaged-file message" "$(box_static damaged.txt)" \
        "The installer file appears to be damaged. Please get a fresh copy."
    wait_installer
    check_rc "exit code: damaged" 2
    check_eq "no system.ini entry" "$(ini_value SCRNSAVE.EXE)" ""
}

# STUB, PROJECTOR and SWFTERM make the player; the preview is PROJECTOR.
case_player_concat() {
    fixtures
    printf 'the projector part' > projector.bin
    {
        installer_table Parts.scr Parts.exe 'make_preview = true'
        entry SAVER saver.scr
        entry STUB player-bare.exe
        entry PROJECTOR projector.bin
        entry SWFTERM swfterm.bin
    } > concat.toml
    pack concat.toml concat.exe
    new_prefix prefix
    run_installer concat.exe

    check_rc "exit code" 0
    cat player-bare.exe projector.bin swfterm.bin > expected-player.exe
    check "player is STUB + PROJECTOR + SWFTERM" same "$WIN/Parts.exe" expected-player.exe
    check "preview is PROJECTOR" same "$WIN/Parts.prv" projector.bin
}

# PREVIEWSWF, when there is one, is the preview.
case_preview_swf() {
    fixtures
    {
        installer_table Prev.scr Prev.exe 'make_preview = true'
        entry SAVER saver.scr
        entry PROJECTOR player.exe
        entry PREVIEWSWF preview.swf
    } > preview.toml
    pack preview.toml preview.exe
    new_prefix prefix
    run_installer preview.exe

    check_rc "exit code" 0
    check "preview is PREVIEWSWF" same "$WIN/Prev.prv" preview.swf
}

# no_patch: the main entry arrives as it was packed, marker in place.
case_no_patch() {
    fixtures
    {
        installer_table Plain.scr Plain.exe 'no_patch = true' 'patch_value_a = 9'
        entry SAVER saver.scr
        entry PROJECTOR player.exe
    } > nopatch.toml
    pack nopatch.toml nopatch.exe
    new_prefix prefix
    run_installer nopatch.exe

    check_rc "exit code" 0
    cp "$WIN/Plain.scr" installed.scr
    mkdir -p out && scrpack_run -q extract installed.scr SAVER -C out
    check "main entry unchanged" same out/SAVER saver.scr
    check_eq "marker still in place" "$(saver_settings 'C:\windows\Plain.scr')" "$MARKER_PLACE"
}

action_manifest() {  # action_manifest NAME SCR ACTION [more [installer] lines]
    local name=$1 scr=$2 action=$3
    shift 3
    {
        installer_table "$scr" Act.exe "post_install_action = \"$action\"" \
            'patch_value_a = 1' 'patch_value_b = 2' "$@"
        entry SAVER saver.scr
        entry PROJECTOR player.exe
        entry README readme.txt
    } > "$name.toml"
}

# Action 1: the configured command, as it stands.
case_action_display() {
    fixtures
    action_manifest act display.scr display-settings 'action_command = "C:\\rec.exe desk.cpl,,1"'
    pack act.toml act.exe
    new_prefix prefix
    cp "$SS_RECORDER" "$WINEPREFIX/drive_c/rec.exe"
    SS_RECORD_FILE='C:\record.txt' run_installer act.exe

    check_rc "exit code" 0
    await 50 test -s "$WINEPREFIX/drive_c/record.txt"
    check_eq "the command ran" "$(cat "$WINEPREFIX/drive_c/record.txt" 2>/dev/null)" 'C:\rec.exe desk.cpl,,1'
}

# Action 2: the installed screensaver with /s, its path quoted (it holds a
# space); it runs with the settings patched in.
case_action_start() {
    fixtures
    action_manifest act "My Fish.scr" start-screensaver
    pack act.toml act.exe
    new_prefix prefix
    SS_RECORD_FILE='C:\record.txt' run_installer act.exe

    check_rc "exit code" 0
    local record=$WINEPREFIX/drive_c/record.txt
    await 50 test -s "$record"
    check_eq "started as" "$(sed -n 's/^cmd=//p' "$record")" '"C:\windows\My Fish.scr" /s'
    check_eq "with its settings" "$(sed -n 's/^settings=//p' "$record")" "$PATCHED_1_2"
    local short
    short=$(ini_value SCRNSAVE.EXE)
    check "system.ini names it by its short name ($short)" \
        bash -c "[[ '$short' =~ ^C:\\\\windows\\\\[A-Z0-9_~]{1,8}\\.SCR$ ]]"
    check_eq "uninstall key named after the long name" \
        "$(reg_value "$UNINSTALL\\My Fish.scr" DisplayName)" "My Fish ScreenSaver"
}

# Action 3: the README opens with the program registered for its type and is
# scheduled for removal at the next restart. It goes into a folder the
# installer makes new in the temporary directory: a link planted there under
# the README's name (a user can write there; the installer runs elevated)
# leaves the file it points to untouched. Only the machine's classes name
# the program: a per-user type for the extension never runs.
case_action_readme() {
    fixtures
    action_manifest act Readme.scr open-readme 'readme_file_name = "Fins.e2edoc"'
    pack act.toml act.exe
    new_prefix prefix
    cp "$SS_RECORDER" "$WINEPREFIX/drive_c/rec.exe"
    wine reg add 'HKLM\Software\Classes\.e2edoc' /ve /d E2eDoc /f >/dev/null 2>&1
    wine reg add 'HKLM\Software\Classes\E2eDoc\shell\Open\Command' /ve /d 'C:\rec.exe "%1"' /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Classes\.e2edoc' /ve /d E2eUserDoc /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Classes\E2eUserDoc\shell\Open\Command' /ve /d 'C:\rec.exe user "%1"' /f >/dev/null 2>&1
    local temp
    temp=$(unix_path "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")
    mkdir -p "$temp"
    printf 'precious' > "$WINEPREFIX/drive_c/precious.txt"
    ln -s "$WINEPREFIX/drive_c/precious.txt" "$temp/Fins.e2edoc"
    SS_RECORD_FILE='C:\record.txt' run_installer act.exe

    check_rc "exit code" 0
    local record=$WINEPREFIX/drive_c/record.txt
    await 50 test -s "$record"
    local command readme
    command=$(cat "$record" 2>/dev/null)
    readme=$(echo "$command" | sed -n 's/^C:\\rec.exe "\(.*\)"$/\1/p')
    check "the reader of the machine's class was started with the README ($command)" [ -n "$readme" ]
    check "the README is Fins.e2edoc in a new folder of the temporary directory" \
        bash -c "[[ '$readme' =~ \\\\Temp\\\\ss[a-p]{8}\\\\Fins\\.e2edoc$ ]]"
    check "the README holds the README entry" same "$(unix_path "$readme")" readme.txt
    check_eq "the file the planted link points to is untouched" \
        "$(cat "$WINEPREFIX/drive_c/precious.txt")" precious
    check "the planted link is still a link" test -L "$temp/Fins.e2edoc"
    local pending
    pending=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
    check "its removal is scheduled, the README's and its folder's" \
        bash -c "grep -qi 'ss[a-p]\{8\}.Fins.e2edoc' <<< '$pending' && grep -qi 'ss[a-p]\{8\}\\\\0' <<< '$pending'"
    check "nothing is scheduled under the planted name" \
        bash -c "! grep -qi 'Temp.Fins.e2edoc' <<< '$pending'"
}

# Programs planted under system programs' names, beside the installer (a
# download folder) and in the current directory, never run: the action's bare
# program name is looked up in the system and Windows directories only. The
# real programs are stood in for by the recorder, which writes the command
# line alone (Wine is told to run them rather than its own builtin ones); a
# planted one (the test screensaver) writes "cmd=...".
case_planted_programs() {
    fixtures
    new_prefix prefix
    local windows=$WINEPREFIX/drive_c/windows name command folder
    mkdir -p dl cwd
    for name in control.exe rundll32.exe; do
        # system32, and syswow64 where a 32-bit installer sees that as system32
        for folder in system32 syswow64; do
            if [ -d "$windows/$folder" ]; then cp "$SS_RECORDER" "$windows/$folder/$name"; fi
        done
        cp "$SS_SAVER" "dl/$name"
        cp "$SS_SAVER" "cwd/$name"
    done
    for command in 'control desk.cpl,,1' 'rundll32.exe desk.cpl,InstallScreenSaver x.scr'; do
        action_manifest act Planted.scr display-settings "action_command = \"$command\""
        pack act.toml dl/act.exe
        rm -f "$WINEPREFIX/drive_c/record.txt"
        cd cwd
        WINEDLLOVERRIDES="$WINEDLLOVERRIDES;control.exe,rundll32.exe=n" \
            SS_RECORD_FILE='C:\record.txt' run_installer ../dl/act.exe
        cd ..
        check_rc "exit code ($command)" 0
        await 50 test -s "$WINEPREFIX/drive_c/record.txt"
        check_eq "the system's program ran, not a planted one" \
            "$(cat "$WINEPREFIX/drive_c/record.txt" 2>/dev/null)" "$command"
    done
}

# The display settings window, open during the install with the
# screensaver's settings dialog in it: the dialog is cancelled, the window
# told to quit, and the install goes through.
case_display_open() {
    fixtures
    action_manifest disp Shown.scr none
    pack disp.toml disp.exe
    new_prefix prefix
    wine "$SS_PROBE" display-window Shown "C:\\display.txt" >/dev/null 2>&1 &
    local helper=$!
    await 100 test -e "$WINEPREFIX/drive_c/display.txt.ready"
    run_installer disp.exe

    check_rc "exit code" 0
    wait "$helper" || true
    check_eq "the settings dialog got Cancel, then the window quit" \
        "$(tr '\n' ' ' < "$WINEPREFIX/drive_c/display.txt")" "dialog command 2 quit "
    check "installed" [ -s "$WIN/Shown.scr" ]
}

# The sample, installed under its manifest's names and removed by the
# registered uninstall command with /Q: nothing of it is left, the key in
# neither registry view, and after a restart not the screensaver file either.
case_uninstall() {
    fixtures
    {
        installer_table Aquarium.scr Aquarium.exe 'content_entry_1 = "MOVIE"' 'make_preview = true' \
            'runtime_file_name = "AquaRT.dll"' 'runtime_entry = "RT"' \
            'patch_value_a = 6' 'patch_value_b = 2'
        entry SAVER aquarium.scr
        entry MOVIE movie.swf
        entry PROJECTOR player.exe
        entry RT runtime_v2.dll
    } > aqua.toml
    pack aqua.toml aqua.exe
    new_prefix prefix
    run_installer aqua.exe

    check_rc "install exit code" 0
    local f
    for f in Aquarium.scr Aquarium.exe Aquarium.prv AquaRT.dll; do check "installed: $f" [ -s "$WIN/$f" ]; done
    check_eq "system.ini entry" "$(ini_value SCRNSAVE.EXE)" 'C:\windows\Aquarium.scr'
    local command
    command=$(reg_value "$UNINSTALL\\Aquarium.scr" UninstallString)
    check_eq "uninstall command" "$command" 'C:\windows\Aquarium.scr /U'
    start_wine "$W/uninstall-rc" 60 cmd /c "$command /Q"
    wait $! || true
    check_eq "uninstall exit code" "$(cat "$W/uninstall-rc")" 0
    for f in Aquarium.exe Aquarium.prv AquaRT.dll; do check "removed: $f" absent "$WIN/$f"; done
    check_eq "system.ini entry removed" "$(ini_value SCRNSAVE.EXE)" ""
    local view
    for view in 32 64; do
        check "uninstall key removed ($view-bit view)" key_absent "$UNINSTALL\\Aquarium.scr" "$view"
    done
    end_wine_session  # a restart: the next session deletes what waits for it
    start_wine_session
    wine cmd /c exit >/dev/null 2>&1 || true
    check "after a restart the screensaver file is gone" absent "$WIN/Aquarium.scr"
}

# Signed installers: one signed afterwards with osslsigncode, one signed by
# `scrpack build --sign`, both with a throwaway self-signed certificate. Each
# passes osslsigncode's check and scrpack verify, lists and extracts as the
# unsigned one does, and installs exactly what the unsigned one installs.
# Bytes after the signature and a file cut inside it read as damaged.
signed_install() {  # signed_install INSTALLER: installs in a fresh prefix, notes what it left
    new_prefix "prefix-$1"
    run_installer "$1"
    check_rc "$1: exit code" 0
    local f
    {
        for f in Signed.scr Signed.exe Signed.prv Signed.dat AquaRT.dll; do
            printf '%s %s\n' "$f" "$(md5sum < "$WIN/$f" 2>/dev/null | cut -c1-32)"
        done
        echo "SCRNSAVE.EXE=$(ini_value SCRNSAVE.EXE)"
        echo "active=$(reg_value 'HKCU\Control Panel\Desktop' ScreenSaveActive)"
        echo "name=$(reg_value "$UNINSTALL\\Signed.scr" DisplayName)"
        echo "uninstall=$(reg_value "$UNINSTALL\\Signed.scr" UninstallString)"
    } > "$1.installed"
}
case_signed() {
    command -v osslsigncode >/dev/null || { fail "osslsigncode is missing"; return; }
    local signer
    signer=$(command -v osslsigncode)  # a full path: scrpack.exe starts it from Wine
    fixtures
    {
        installer_table Signed.scr Signed.exe 'extra_file_name = "Signed.dat"' 'extra_entry = "EXTRA"' \
            'runtime_file_name = "AquaRT.dll"' 'runtime_entry = "RT"' 'make_preview = true' \
            'patch_value_a = 1' 'patch_value_b = 2'
        entry SAVER saver.scr
        entry PROJECTOR player.exe
        entry RT runtime_v2.dll
        entry EXTRA extra.dat 'storage = "stored"'
    } > signed.toml
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
        -subj "/CN=Screensaver Test Publisher" >/dev/null 2>&1
    check "a throwaway certificate" [ -s cert.pem ]

    pack signed.toml unsigned.exe
    check_eq "the unsigned installer's length is a multiple of 8" $(($(stat -c %s unsigned.exe) % 8)) 0
    osslsigncode sign -certs cert.pem -key key.pem -n "Signed Screensaver" -in unsigned.exe \
        -out after.exe > sign-after.txt
    cp "$SS_INSTALLER" stub.exe
    local sign="$signer sign -certs cert.pem -key key.pem -n 'Signed Screensaver' -in {file} -out {signed}"
    local files=(after.exe built.exe)
    if [[ $SS_SCRPACK != *.exe ]]; then
        scrpack_run build signed.toml --stub stub.exe -o built.exe --sign "$sign" > build.txt 2>&1
    else
        # Wine does not wait for a Linux program that a Windows one starts:
        # the native scrpack (the same code, the same bytes) runs osslsigncode,
        # and scrpack.exe's --sign runs a Windows command that copies the
        # file osslsigncode signed in its place.
        local native=${SS_SCRPACK_NATIVE:-}
        [ -x "$native" ] || { fail "no native scrpack at '$native' (build the native preset)"; return; }
        "$native" -q build signed.toml --stub stub.exe -o native-unsigned.exe
        check "the native scrpack writes scrpack.exe's bytes" same native-unsigned.exe unsigned.exe
        "$native" build signed.toml --stub stub.exe -o built.exe --sign "$sign" > build.txt 2>&1
        scrpack_run build signed.toml --stub stub.exe -o copied.exe \
            --sign 'cmd /c copy /b after.exe {signed}' > copied.txt 2>&1
        echo "scrpack.exe build --sign: $(tr -d '\r' < copied.txt | tail -1)"
        check "scrpack.exe build --sign says it signed" grep -q 'signed: a certificate table of' copied.txt
        check "scrpack.exe build --sign took the signed copy" same copied.exe after.exe
        files+=(copied.exe)
    fi
    echo "build --sign: $(tr -d '\r' < build.txt | tail -1)"
    check "build --sign says it signed" grep -q 'signed: a certificate table of' build.txt

    mkdir -p out-unsigned && scrpack_run -q extract unsigned.exe -C out-unsigned
    for f in "${files[@]}"; do
        osslsigncode verify -in "$f" -CAfile cert.pem > "$f.ossl" 2>&1
        check "$f: osslsigncode verify ($(grep -m1 'Signature verification' "$f.ossl"))" \
            grep -q '^Signature verification: ok' "$f.ossl"
        scrpack_run verify "$f" > "$f.verify" 2>&1
        check "$f: the seal holds after signing" grep -q "^seal: ok" "$f.verify"
        check "$f: scrpack verify: $(tr -d '\r' < "$f.verify" | tail -1)" \
            grep -q 'sound, sealed, configuration readable; signed: a certificate table of' "$f.verify"
        check_eq "$f: lists the unsigned one's entries" \
            "$(scrpack_run list "$f" | grep -v signed | tr -d '\r')" \
            "$(scrpack_run list unsigned.exe | grep -v signed | tr -d '\r')"
        check_eq "$f: configuration as the unsigned one's" "$(scrpack_run config "$f" | tail -n +2)" \
            "$(scrpack_run config unsigned.exe | tail -n +2)"
        mkdir -p "out-$f" && scrpack_run -q extract "$f" -C "out-$f"
        # INSTALLER holds the header fields that signing wrote.
        check "$f: extracts the unsigned one's files" diff -r -x INSTALLER out-unsigned "out-$f"
    done

    # What a reader must refuse: bytes after the table, a file cut inside it.
    cp after.exe appended.exe && printf 'appended' >> appended.exe
    head -c $(($(stat -c %s after.exe) - 100)) after.exe > cut.exe
    local out
    out=$(scrpack_run verify appended.exe 2>&1 | tr -d '\r') && fail "appended.exe verified"
    echo "appended.exe: $out"
    check "appended.exe: verify names the bytes after the table" \
        grep -q '8 bytes follow its certificate table' <<< "$out"
    out=$(scrpack_run verify cut.exe 2>&1 | tr -d '\r') && fail "cut.exe verified"
    echo "cut.exe: $out"
    check "cut.exe: verify says the table runs past the end" grep -q 'past the end of the file' <<< "$out"

    signed_install unsigned.exe
    check "the unsigned installer installed every file" \
        awk 'NR <= 5 && length($2) != 32 { bad = 1 } END { exit bad }' unsigned.exe.installed
    check_eq "the uninstall entry" "$(sed -n 's/^uninstall=//p' unsigned.exe.installed)" \
        'C:\windows\Signed.scr /U'
    for f in "${files[@]}"; do
        signed_install "$f"
        check_eq "$f installs exactly what the unsigned one does" "$(cat "$f.installed")" \
            "$(cat unsigned.exe.installed)"
    done
    check_eq "settings block patched into the main entry" \
        "$(saver_settings 'C:\windows\Signed.scr')" "$PATCHED_1_2"

    new_prefix prefix-appended
    start_installer appended.exe
    answer_box Signed Return appended.txt
    check_eq "appended.exe: damaged-file message" "$(box_static appended.txt)" \
        "The installer file appears to be damaged. Please get a fresh copy."
    wait_installer
    check "appended.exe: no screensaver file" absent "$WIN/Signed.scr"
}

# Texts in any language read back exactly, as a screen reader reads them
# (GetWindowTextW in the probe), under a Russian and a Japanese locale: a
# Japanese and Russian question with a German closing message in typographic
# quotes, and an installer whose texts are all Windows-1252, which a Russian
# system's ANSI code page would garble. The progress text, longer than its
# line and with an '&' in it, shows whole: the dialog grows by the lines it
# needs (measured by the probe with its own font), the bar below them.
# SS_SHOT=FILE keeps a screenshot of the Japanese question.
case_unicode_texts() {
    fixtures
    local question='スクリーンセーバー「水族館」をインストールしますか？ Установить заставку «Аквариум»?'
    local closing='Der Bildschirmschoner „Aquarium“ ist installiert – viel Spaß!'
    local progress='水族館をインストールしています。しばらくお待ちください & Устанавливается заставка «Аквариум», подождите немного…'
    {
        installer_table Aqua.scr Aqua.exe "question_text = \"$question\"" \
            "final_message = \"$closing\"" "progress_text = \"$progress\"" 'show_progress = true'
        entry SAVER saver.scr
        entry PROJECTOR player.exe
    } > unicode.toml
    pack unicode.toml unicode.exe
    check_eq "config prints the question as written" \
        "$(scrpack_run config unicode.exe | sed -n 's/^question_text = "\(.*\)"  #.*/\1/p')" "$question"

    local western_question='Möchten Sie den Bildschirmschoner „Größe“ installieren?'
    local western_closing='Fertig – „Größe“ ist installiert.'
    {
        installer_table West.scr West.exe "question_text = \"$western_question\"" \
            "final_message = \"$western_closing\""
        entry SAVER saver.scr
        entry PROJECTOR player.exe
    } > western.toml
    pack western.toml western.exe

    local locale
    for locale in ru_RU.UTF-8 ja_JP.UTF-8; do
        export LANG=$locale LC_ALL=$locale
        new_prefix "prefix-$locale"
        wine "$SS_PROBE" watch-dialog Aqua "$W/dialog-$locale.txt" >/dev/null 2>&1 &
        local watcher=$!
        sleep 1
        start_installer unicode.exe
        answer_box Aqua Return "question-$locale.txt"
        answer_box Aqua Return "closing-$locale.txt"
        wait_installer
        wait "$watcher" || true
        check_eq "$locale: the question as written" "$(box_static "question-$locale.txt")" "$question"
        check_eq "$locale: the progress text as written" \
            "$(sed -n 's/^text=//p' "$W/dialog-$locale.txt")" "$progress"
        local log=$W/dialog-$locale.txt x y w text_height bar_top need
        IFS=, read -r x y w text_height <<< "$(sed -n 's/^line=//p' "$log")"
        IFS=, read -r x bar_top w _ <<< "$(sed -n 's/^bar=//p' "$log")"
        need=$(sed -n 's/^need=//p' "$log")
        check "$locale: the text's control holds all $need pixels of its lines ($text_height)" \
            [ "${text_height:-0}" -ge "${need:-1}" ]
        check "$locale: the text takes more than one line" \
            [ "${need:-0}" -ge $((2 * $(sed -n 's/^one=//p' "$log"))) ]
        check "$locale: the bar lies below the text" [ "${bar_top:-0}" -ge $((y + text_height)) ]
        check_eq "$locale: an '&' shows as written" "$(sed -n 's/^noprefix=//p' "$log")" 1
        check_eq "$locale: the closing message as written" "$(box_static "closing-$locale.txt")" "$closing"
        check_rc "$locale: exit code" 0
    done

    export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
    new_prefix prefix-western
    start_installer western.exe
    answer_box West Return western-question.txt
    answer_box West Return western-closing.txt
    wait_installer
    check_eq "ru_RU: a Windows-1252 question as written" "$(box_static western-question.txt)" \
        "$western_question"
    check_eq "ru_RU: a Windows-1252 closing message as written" \
        "$(box_static western-closing.txt)" "$western_closing"
    check_rc "ru_RU: exit code" 0

    if [ -n "${SS_SHOT:-}" ]; then
        export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
        new_prefix prefix-shot
        start_installer unicode.exe
        photograph Aqua "$SS_SHOT" ""
        answer_box Aqua Escape shot.txt
        wait_installer
    fi
}

# The entry in the list of installed programs: the [program] table's
# company, product, version and url, the quiet command, the icon of the
# installed screensaver, the size of what was installed, the date.
case_program_list() {
    fixtures
    {
        installer_table Aqua.scr Aqua.exe 'content_entry_1 = "MOVIE"' 'make_preview = true' \
            'runtime_file_name = "AquaRT.dll"' 'runtime_entry = "RT"'
        entry SAVER aquarium.scr
        entry MOVIE movie.swf
        entry PROJECTOR player.exe
        entry RT runtime_v2.dll
        printf '\n[program]\ncompany = "Fishworks Ltd"\nproduct = "Aquarium Deluxe"\n'
        printf 'version = "2.5.1"\nurl = "https://fishworks.example/aquarium"\n'
    } > list.toml
    pack list.toml list.exe
    new_prefix prefix
    local today
    today=$(date +%Y%m%d)
    run_installer list.exe
    check_rc "exit code" 0

    local key="$UNINSTALL\\Aqua.scr"
    check_eq "DisplayName follows product" "$(reg_value "$key" DisplayName)" "Aquarium Deluxe"
    check_eq "UninstallString" "$(reg_value "$key" UninstallString)" 'C:\windows\Aqua.scr /U'
    check_eq "QuietUninstallString" "$(reg_value "$key" QuietUninstallString)" \
        '"C:\windows\Aqua.scr" /U /Q'
    check_eq "Publisher" "$(reg_value "$key" Publisher)" "Fishworks Ltd"
    check_eq "DisplayVersion" "$(reg_value "$key" DisplayVersion)" "2.5.1"
    check_eq "URLInfoAbout" "$(reg_value "$key" URLInfoAbout)" "https://fishworks.example/aquarium"
    check_eq "NoModify" "$(reg_value "$key" NoModify)" 0x1
    check_eq "NoRepair" "$(reg_value "$key" NoRepair)" 0x1
    local date
    date=$(reg_value "$key" InstallDate)
    check "InstallDate is the day of the install ($date)" [ "$date" == "$today" -o "$date" == "$(date +%Y%m%d)" ]
    local icon
    icon=$(reg_value "$key" DisplayIcon)
    check_eq "DisplayIcon names the installed screensaver" "$icon" 'C:\windows\Aqua.scr'
    check "the icon's file exists" [ -s "$(unix_path "$icon")" ]
    local kib bytes
    kib=$(($(reg_value "$key" EstimatedSize)))
    bytes=$(stat -c %s "$WIN/Aqua.scr" "$WIN/Aqua.exe" "$WIN/Aqua.prv" "$WIN/AquaRT.dll" |
        awk '{ s += $1 } END { print s }')
    check "EstimatedSize $kib KiB is within 15% of the $bytes bytes installed" \
        awk -v k="$kib" -v b="$bytes" 'BEGIN { d = k * 1024 - b; if (d < 0) d = -d; exit !(d <= b * 0.15) }'
}

# The installer at 100%, 150% and 200% scale (Wine takes the DPI from
# LogPixels): the progress dialog, its font and its icon grow with the DPI,
# the icon drawn from its own image for that size. The common controls come
# from the side-by-side store by the manifest, never from a comctl32.dll
# planted beside the installer or in an .exe.local folder there (a planted
# library without the progress bar's class would leave no dialog). The
# question, the dialog and the closing message are photographed at each DPI
# into dpi-shots/ beside the cases.
case_dpi() {
    fixtures
    head -c 4500000 /dev/urandom | base64 -w 76 > big.txt
    {
        installer_table Scale.scr Scale.exe 'question_text = "Install the Scale screensaver?"' \
            'progress_text = "Installing the Scale screensaver..."' 'show_progress = true' \
            'final_message = "The Scale screensaver is installed."' 'content_entry_1 = "DATA"'
        entry SAVER saver.scr
        entry DATA big.txt
        entry PROJECTOR player.exe
    } > dpi.toml
    mkdir -p app/ScaleSetup.exe.local
    pack dpi.toml app/ScaleSetup.exe
    cp runtime_v2.dll app/comctl32.dll
    cp runtime_v2.dll app/ScaleSetup.exe.local/comctl32.dll
    local shots=$SS_WORK/dpi-shots
    mkdir -p "$shots"
    local last_width=0 last_height=0 last_font=0 dpi log rect font icon x y w h
    for dpi in 96 144 192; do
        new_prefix prefix-$dpi
        wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
        wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
            /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
        wine "$SS_PROBE" watch-dialog Scale "$W/dialog-$dpi.txt" >/dev/null 2>&1 &
        local watcher=$!
        start_installer app/ScaleSetup.exe
        photograph Scale "$shots/question-$dpi.png" ""
        local question=$PHOTOGRAPHED
        answer_box Scale Return question-$dpi.txt
        photograph Scale "$shots/dialog-$dpi.png" "$question"
        wait "$watcher" || true
        photograph Scale "$shots/message-$dpi.png" "$PHOTOGRAPHED"
        answer_box Scale Return closing-$dpi.txt
        wait_installer
        check_rc "$dpi dpi: exit code" 0
        check "$dpi dpi: installed" same "$WIN/Scale.exe" player.exe

        log=$W/dialog-$dpi.txt
        IFS=, read -r x y w font <<< "$(sed -n 's/^line=//p' "$log")"
        IFS=, read -r x y w h <<< "$(sed -n 's/^rect=//p' "$log")"
        IFS=, read -r x y icon _ <<< "$(sed -n 's/^icon=//p' "$log")"
        echo "     [$CASE]: $dpi dpi: dialog ${w}x$h, text line $font px, icon $icon px"
        check "$dpi dpi: the dialog is wider than at the DPI before" [ "$w" -gt "$last_width" ]
        check "$dpi dpi: the dialog is taller than at the DPI before" [ "$h" -gt "$last_height" ]
        check "$dpi dpi: the text's line (a font's height) is taller than at the DPI before" \
            [ "${font:-0}" -gt "$last_font" ]
        check_eq "$dpi dpi: the icon is drawn at the size for the DPI" "$icon" $((32 * dpi / 96))
        local modules
        modules=$(sed -n 's/^module=//p' "$log")
        check "$dpi dpi: the common controls come from the side-by-side store ($modules)" \
            grep -qi 'winsxs' <<< "$modules"
        check "$dpi dpi: nothing from the installer's folder ($modules)" \
            bash -c "! grep -qiF '\\app\\' <<< '$modules'"
        last_width=$w last_height=$h last_font=${font:-0}
    done
}

if ! declare -F "case_$CASE" >/dev/null; then
    echo "e2e: no case '$CASE'"
    exit 2
fi
"case_$CASE"
