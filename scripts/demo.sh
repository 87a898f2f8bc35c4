#!/usr/bin/env bash
# The demo: packs the Aquarium sample with scrpack, installs it under Wine on a
# virtual display in a throwaway prefix, takes screenshots of the question, the
# progress dialog and the closing message, and prints what was installed.
# Run by `make demo` after the build. DEMO_DOCS=1 also refreshes docs/*.png.
# The Windows build is the one whose programs run here (wine-env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/wine-env.sh
out=$root/build/demo
scrpack=$root/build/native/tools/scrpack/scrpack
manifest=$root/build/$SS_WINE_ARCH/examples/aquarium.toml
stub=$root/build/$SS_WINE_ARCH/app/installer.exe

rm -rf "$out"
mkdir -p "$out"
echo "== packing the sample: scrpack build $manifest"
"$scrpack" build "$manifest" --stub "$stub" -o "$out/AquariumSetup.exe"
"$scrpack" list "$out/AquariumSetup.exe"

echo "== a throwaway $SS_WINE_ARCH Wine prefix"
./scripts/wine-prefix.sh "$out/prefix"
export WINEPREFIX=$out/prefix

echo "== running the installer under Wine and Xvfb"
xvfb-run -a -s "-screen 0 1024x768x24" "$root/scripts/demo-session.sh" "$out"
wineserver -w

windir=$WINEPREFIX/drive_c/windows
echo "== installed files"
for f in Aquarium.scr Aquarium.exe Aquarium.prv AquaRT.dll; do
  if [ -f "$windir/$f" ]; then
    printf '  C:\\windows\\%-14s %8d bytes\n' "$f" "$(stat -c %s "$windir/$f")"
  else
    printf '  C:\\windows\\%-14s missing\n' "$f"
  fi
done
echo "== system.ini"
grep -i -A0 'SCRNSAVE.EXE' "$windir/system.ini" | sed 's/^/  /' || echo "  (no SCRNSAVE.EXE line)"
echo "== uninstall entry"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Aquarium.scr' 2>/dev/null |
  tr -d '\r' | sed -n 's/^ *\(DisplayName\|UninstallString\)/  \1/p'
wineserver -k 2>/dev/null || true

echo "== screenshots in $out: question.png dialog.png message.png"
if [ "${DEMO_DOCS:-0}" = 1 ]; then
  mkdir -p docs
  for shot in question dialog message; do
    [ -f "$out/$shot.png" ] && cp "$out/$shot.png" "docs/$shot.png"
  done
fi
