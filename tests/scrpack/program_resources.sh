#!/usr/bin/env bash
# An installer with its own icon and version information ([program]): built
# by this build's scrpack with its embedded stub, read back through Windows
# (resource_probe under Wine), and run: its question shows, with the icon,
# and a screenshot is kept (program_resources.png).
#   program_resources.sh SCRPACK PROBE SAVER   (environment: SS_SCRIPTS, DISPLAY)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_package.sh"
scrpack=$1 probe=$2 saver=$3
: "${DISPLAY:?needs an X display: run under xvfb-run}"
W=$PWD/program_resources.work
rm -rf "$W" && mkdir -p "$W" && cd "$W" || exit 1
source "$SS_SCRIPTS/wine-env.sh"
export WINEPREFIX=$W/prefix
"$SS_SCRIPTS/wine-prefix.sh" "$WINEPREFIX" || exit 1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
run_scrpack() { if [[ $scrpack == *.exe ]]; then wine "$scrpack" "$@"; else "$scrpack" "$@"; fi; }

convert -size 32x32 xc:none -fill '#d02020' -draw 'circle 16,16 16,3' -fill white \
    -draw 'rectangle 9,14 23,18' -define icon:auto-resize=32,16 mine.ico || fail "convert made no icon"
cp "$saver" saver.scr
repeated_bytes 5000 p > player.exe
{
    installer_table Mine.scr Mine.exe 'question_text = "Install the Mine screensaver?"'
    cat <<'TOML'

[program]
icon = "mine.ico"
company = "Example Works"
product = "Mine Screensaver"
version = "2.5.1"
description = "Mine Screensaver Setup"
copyright = "© 2026 Example Works"
TOML
    entry SAVER saver.scr
    entry PROJECTOR player.exe
} > m.toml
# The embedded stub of this build's bitness, which this build's Wine runs.
arch=x86
[ "${SS_WINE_ARCH:-}" = win64 ] && arch=x64
run_scrpack -q build m.toml -o mine.exe --arch $arch || fail "build failed"
run_scrpack -q verify mine.exe || fail "verify failed"

got=$(wine "$probe" mine.exe mine.ico 2>/dev/null | tr -d '\r')
want="CompanyName=Example Works
ProductName=Mine Screensaver
FileDescription=Mine Screensaver Setup
FileVersion=2.5.1.0
LegalCopyright=© 2026 Example Works
fixed=2.5.1.0
icon: 2 images, 2 the same as the .ico's, 2 load"
[ "$got" = "$want" ] && echo "ok: the resources read back: $(echo "$got" | tr '\n' ';')" ||
    fail "the resources read back as: $got"

# A bad icon is refused at its line.
printf 'not an icon' > bad.ico
sed 's/"mine.ico"/"bad.ico"/' m.toml > bad.toml
run_scrpack build bad.toml -o bad.exe --arch $arch > out.txt 2>&1; rc=$?
grep -q "bad.toml:8: error: 'icon': 'bad.ico' is not an icon file" out.txt && [ $rc = 2 ] &&
    echo "ok: a bad icon is refused at its line" || fail "bad icon: $rc $(cat out.txt)"

# The installer runs, and its question shows the icon.
(timeout 60 wine mine.exe; echo $? > rc) &
id=""
for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name '^Mine$' 2>/dev/null | tail -1)
    [ -n "$id" ] && break
    sleep 0.2
done
if [ -n "$id" ]; then
    sleep 1
    import -window "$id" program_resources.png 2>/dev/null &&
        cp program_resources.png "$W/../program_resources.png"
    xdotool windowfocus --sync "$id" 2>/dev/null
    sleep 0.3
    xdotool key --clearmodifiers n
    echo "ok: the installer asked its question (screenshot program_resources.png)"
else
    fail "the installer showed no question"
fi
wait
[ "$(cat rc)" != "" ] || fail "no exit code"

if [ $failures -ne 0 ]; then echo "program_resources: $failures failed; files in $W"; exit 1; fi
cd .. && rm -rf "$W"
echo "program_resources: passed"
