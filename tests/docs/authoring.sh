#!/usr/bin/env bash
# docs/authoring.md as a new author follows it: its fenced blocks named after
# a file are written to that file and its sh blocks run in order, in a fresh
# folder, with i686-w64-mingw32-gcc standing for the preset's C compiler and
# scrpack for the build's. Then the installer it built runs under Wine (its
# question and closing message answered by xdotool), and what it installed,
# the settings block, the preview, the runtime library, the refused bad.c and
# the screensaver's /U are checked.
#   authoring.sh DOC SDK_DIR CC SCRPACK PROBE   (environment: SS_SCRIPTS, DISPLAY)
set -uo pipefail
doc=$1 sdk=$2 cc=$3 scrpack=$4 probe=$5
: "${DISPLAY:?needs an X display: run under xvfb-run}"
W=$PWD/docs_authoring.work
rm -rf "$W" && mkdir -p "$W/bin" "$W/sdk" && cp "$sdk"/*.h "$W/sdk/"
source "$SS_SCRIPTS/wine-env.sh"
export WINEPREFIX=$W/prefix
"$SS_SCRIPTS/wine-prefix.sh" "$WINEPREFIX" || exit 1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
WIN=$WINEPREFIX/drive_c/windows
trap 'wineserver -k 2>/dev/null || true' EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# The stand-ins the guide's commands find on the PATH.
printf '#!/bin/sh\nexec %q "$@"\n' "$cc" > "$W/bin/i686-w64-mingw32-gcc"
# Where the 64-bit build's programs run, its installers must be 64-bit too:
# the guide's `scrpack build` gets --arch x64 there.
runner=""
[[ $scrpack == *.exe ]] && runner="wine "
arch=""
[ "$SS_WINE_ARCH" = win64 ] && arch=' --arch x64'
printf '#!/bin/sh\nif [ "$1" = build ]; then exec %s%q "$@"%s; fi\nexec %s%q "$@"\n' \
    "$runner" "$scrpack" "$arch" "$runner" "$scrpack" > "$W/bin/scrpack"
chmod +x "$W/bin/"*
export PATH=$W/bin:$PATH

# The guide as one script: ```sh blocks verbatim; ```LANG FILE blocks as
# here-documents in files.sh, written where the first sh block leaves off
# (the folder `scrpack init` made), since the guide shows each file after the
# step that uses it. Other blocks (output, fragments) are not run.
awk -v files="$W/files.sh" '
  /^ *```/ {
    line = $0; sub(/^ */, "", line)
    if (!inside) {
      inside = 1; split(substr(line, 4), info, " ")
      mode = info[1] == "sh" ? "sh" : (info[2] != "" ? "file" : "skip")
      indent = index($0, "`") - 1
      if (mode == "file") print "cat > " info[2] " <<'"'"'DOC_EOF'"'"'" > files
      next
    }
    inside = 0
    if (mode == "file") print "DOC_EOF" > files
    if (mode == "sh" && !sourced) { print ". " files; sourced = 1 }
    next
  }
  inside && mode == "sh" { print substr($0, indent + 1) }
  inside && mode == "file" { print substr($0, indent + 1) > files }
' "$doc" > "$W/guide.sh"
grep -q 'cat > mysaver.c' "$W/files.sh" || fail "the guide's blocks were not found"
(cd "$W" && bash -e guide.sh) > "$W/guide.log" 2>&1 || { cat "$W/guide.log"; fail "the guide's commands failed"; exit 1; }
ok "every block of the guide ran: $(cat "$W/guide.sh" "$W/files.sh" | grep -c .) lines"
G=$W/mysaver
for f in MySaver.scr MySaver.exe MySaver-setup.exe MyRT.dll installer.toml; do
    [ -s "$G/$f" ] || fail "the guide did not make $f"
done

# The installer: its question (Yes is the default button), then its message.
answer() {  # answer CAPTION
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1 || true)
        [ -n "$id" ] && break
        sleep 0.2
    done
    [ -n "$id" ] || { fail "no window titled '$1'"; return; }
    xdotool windowfocus --sync "$id" 2>/dev/null || true
    sleep 0.3
    xdotool key --clearmodifiers Return
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -qx "$id" || return 0
        sleep 0.1
    done
}
(cd "$G" && timeout 120 wine MySaver-setup.exe; echo $? > "$W/rc") &
answer MySaver
answer MySaver
wait
[ "$(cat "$W/rc")" = 0 ] && ok "the installer ended with 0" || fail "the installer ended with $(cat "$W/rc")"

marker=$(grep -abo 1ULG2ULG "$G/MySaver.scr" | cut -d: -f1)
block=$(od -An -v -tx1 -j "$marker" -N 28 "$WIN/MySaver.scr" 2>/dev/null | tr -d ' \n')
[ "$block" = 33553347140000000700000032050000000000000000000000000000 ] &&
    ok "the settings block in the installed screensaver: payload byte 5 = 5" ||
    fail "the installed screensaver's block at $marker is '$block'"
cmp -s "$WIN/MySaver.prv" "$G/movie.swf" && ok "the preview is the player's movie" || fail "no preview"
cmp -s "$WIN/MySaver.exe" "$G/MySaver.exe" && ok "the player installed" || fail "no player"
wine "$WIN/MySaver.exe"; rc=$?
[ $rc = 0 ] && ok "the player finds its movie through its trailer" || fail "the player ended with $rc"
wine "$G/player-bare.exe"; rc=$?
[ $rc = 3 ] && ok "the bare player finds none" || fail "the bare player ended with $rc"
wine "$WIN/MySaver.scr" /p 0; rc=$?
[ $rc = 0 ] && ok "/p exits at once" || fail "/p ended with $rc"
dll="Z:$G/MyRT.dll"
version=$(wine "$probe" "${dll//\//\\}" 2>/dev/null | tr -d '\r')
[ "$version" = Version=2 ] && ok "the runtime library's Version() is 2" || fail "runtime_probe said '$version'"

# A marker compiled into the code is refused, with where and how to fix it.
mkdir -p "$W/bad" && cd "$W/bad"
awk '/^```c bad.c/{on=1; next} /^```/{on=0} on' "$doc" > bad.c
"$cc" -O2 -o bad.exe bad.c || fail "bad.c does not compile"
if [ "$(grep -c 1ULG2ULG bad.exe)" -ge 1 ]; then
    printf '[installer]\nscr_file_name = "Bad.scr"\nplayer_file_name = "Bad.exe"\nmain_entry = "SAVER"\n\n[[entry]]\nname = "SAVER"\nfile = "bad.exe"\n\n[[entry]]\nname = "PROJECTOR"\nfile = "%s"\n' \
        "$G/MySaver.exe" > bad.toml
    cp "$G/MySaver.exe" . && sed -i 's|file = ".*MySaver.exe"|file = "MySaver.exe"|' bad.toml
    scrpack build bad.toml -o bad-setup.exe > out.txt 2>&1; rc=$?
    tr -d '\r' < out.txt > err.txt
    if [ $rc = 2 ] && grep -q "bad.toml:6: error: main entry 'SAVER' (bad.exe): its first settings marker, at offset [0-9]*, lies in section '.text' (code).*sdk/scrsaver_settings.h" err.txt; then
        ok "bad.c is refused: $(cut -c1-140 err.txt)..."
    else
        fail "bad.c gave $rc: $(cat err.txt)"
    fi
else
    echo "note: this compiler did not put the marker into bad.exe's code; nothing to refuse"
fi
cd "$W"

# /U /Q removes what the installer wrote.
wine "$WIN/MySaver.scr" /U /Q; rc=$?
[ $rc = 0 ] && ok "/U /Q ended with 0" || fail "/U /Q ended with $rc"
wineserver -w
[ ! -e "$WIN/MySaver.exe" ] && [ ! -e "$WIN/MySaver.prv" ] && ok "/U removed the player and preview" ||
    fail "/U left the player or preview"
wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall\MySaver.scr' >/dev/null 2>&1 &&
    fail "/U left the uninstall key" || ok "/U removed the uninstall key"

if [ $failures -ne 0 ]; then echo "docs_authoring: $failures failed; files in $W"; exit 1; fi
rm -rf "$W"
echo "docs_authoring: passed"
