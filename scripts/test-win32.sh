#!/usr/bin/env bash
# make test-win32: the 32-bit installer that users get, run.
#
# Where 32-bit Wine starts, the win32 build's Windows tests under it, as
# `make test` runs them there. Where it cannot, in an emulated x86-64 machine
# made from Debian packages (scripts/vm/build-image.sh, kept in build/vm):
# each install of the list below runs inside it with the installer that
# scrpack embeds, the results come back through a 9p share (build/vm-run) and
# are checked here; then as much of the win32 ctest suite as fits in
# SS_SUITE_SECONDS (1800; 0 leaves it out) runs there too.
#
# To add an install: make its installer in stage_installers, add a line to
# `installs` (NAME, installer, window caption, steps, prefix, command after:
# see guest-run.sh) and a check_NAME function that reads build/vm-run/out/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

if [ "$(env -u SS_WINE_ARCH ./scripts/wine-env.sh choose 2>/dev/null)" = win32 ]; then
  echo "test-win32: 32-bit Wine starts here: the win32 Windows tests under it"
  exec make --no-print-directory build-win32 build-native test-windows WINE_ARCH=win32
fi
echo "test-win32: 32-bit Wine cannot start here: the 32-bit installer runs in an emulated machine"

source scripts/vm/machine.sh
SS_SUITE_SECONDS=${SS_SUITE_SECONDS:-1800}
for tool in qemu-system-x86_64 debootstrap mkfs.ext4 osslsigncode openssl convert; do
  command -v "$tool" >/dev/null ||
    { echo "test-win32: $tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

# The whole win32 build for the suite; without it, only what the installs use.
# The 64-bit sample goes into the 32-bit installer too.
build_sample64() { cmake --preset win64 >/dev/null && cmake --build --preset win64 -j 2 --target aquarium_sample; }
build_all() { make --no-print-directory build-win32 build-native && build_sample64; }
build_installs() {
  cmake --preset win32 >/dev/null && cmake --build --preset win32 -j 2 --target installer aquarium_sample e2e_probe &&
    cmake --preset native >/dev/null && cmake --build --preset native -j 2 --target scrpack && build_sample64
}
echo "== building the win32 and native presets$([ "$SS_SUITE_SECONDS" -gt 0 ] || echo ": what the installs use")"
mkdir -p build
if [ "$SS_SUITE_SECONDS" -gt 0 ]; then build=build_all; else build=build_installs; fi
$build >build/test-win32-build.log 2>&1 ||
  { tail -n 20 build/test-win32-build.log >&2; echo "test-win32: the build failed (build/test-win32-build.log)" >&2; exit 1; }
scrpack=$root/build/native/tools/scrpack/scrpack
examples=$root/build/win32/examples examples64=$root/build/win64/examples

echo "== the emulated machine's disk image (made once; reused while scripts/vm is unchanged)"
image_started=$SECONDS
./scripts/vm/build-image.sh
vm=$(ss_vm_dir)
echo "   $vm ($((SECONDS - image_started)) s)"

# ---- The installs run inside --------------------------------------------------
# NAME | installer | caption of its windows | steps | prefix: 32 or 64 bits | then (guest-run.sh)
uninstall='C:\windows\Aquarium.scr /U /Q'
installs=(
  "sample|AquariumSetup.exe|Aquarium|question=Return dialog message=Return|32|$uninstall"
  "signed|AquariumSigned.exe|Aquarium|question=Return dialog message=Return|32|"
  "damaged|AquariumDamaged.exe|Aquarium|damaged=Return|32|"
  "x64|Aquarium64Setup.exe|Aquarium|question=Return dialog message=Return|64|$uninstall"
)
run=$root/build/vm-run
in=$run/in out=$run/out

stage_installers() {
  local work=$run/work
  mkdir -p "$work"
  # The sample, as `make demo` packs it, with the embedded stub.
  "$scrpack" -q build "$examples/aquarium.toml" -o "$in/AquariumSetup.exe"
  # The same, branded with an icon and a version, signed with a throwaway certificate.
  convert -size 32x32 xc:none -fill '#10a040' -draw 'circle 16,16 16,2' \
    -define icon:auto-resize=32,16 "$work/brand.ico"
  { sed -E "s|^file = \"(.*)\"|file = \"$examples/\\1\"|" "$examples/aquarium.toml"
    printf '\n[program]\nicon = "%s"\nproduct = "Aquarium Screensaver"\nversion = "2.5.1"\n' "$work/brand.ico"
  } >"$work/signed.toml"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=Screensaver Test Publisher" >/dev/null 2>&1
  "$scrpack" build "$work/signed.toml" -o "$in/AquariumSigned.exe" --sign \
    "$(command -v osslsigncode) sign -certs $work/cert.pem -key $work/key.pem -n Aquarium -in {file} -out {signed}" 2>&1 \
    | tail -n 1
  # The 64-bit sample in the 32-bit installer, with the list of programs' details.
  { sed -E "s|^file = \"(.*)\"|file = \"$examples64/\\1\"|" "$examples64/aquarium.toml"
    printf '\n[program]\ncompany = "Fishworks Ltd"\nproduct = "Aquarium Screensaver"\n'
    printf 'version = "2.5.1"\nurl = "https://fishworks.example/aquarium"\n'
  } >"$work/x64.toml"
  "$scrpack" build "$work/x64.toml" -o "$in/Aquarium64Setup.exe" >"$work/x64.log" 2>&1 ||
    { cat "$work/x64.log" >&2; exit 1; }
  sed -n 's/^.*64-bit/   &/p' "$work/x64.log"
  # The sample with one byte changed, halfway through its archive.
  cp "$in/AquariumSetup.exe" "$in/AquariumDamaged.exe"
  local size stub at
  size=$(stat -c %s "$in/AquariumSetup.exe")
  stub=$(stat -c %s "$root/build/win32/app/installer.exe")
  at=$(((stub + size) / 2))
  printf "$(printf '\\%03o' $((0x$(od -An -tx1 -j "$at" -N1 "$in/AquariumSetup.exe" | tr -d ' ') ^ 0xff)))" |
    dd of="$in/AquariumDamaged.exe" bs=1 seek="$at" conv=notrunc status=none
  echo "   damaged copy: byte $at of $size changed"
}

# ---- Reading what came back --------------------------------------------------
failures=0
fail() { echo "FAILED [$1]: $2"; failures=$((failures + 1)); }
expect() {  # expect CASE DESCRIPTION ACTUAL WANTED
  if [ "$3" = "$4" ]; then echo "ok   [$1]: $2"; else fail "$1" "$2: got '$3', wanted '$4'"; fi
}
box_static() { [ -f "$1" ] && tr -d '\r' <"$1" | sed -n 's/^static=//p' | head -n 1; }
written() {  # written CASE FILE: its size and md5, or nothing
  awk -F'\t' -v f="./windows/$2" '$1 == f { print $2, $3 }' "$out/$1/written.txt" 2>/dev/null
}
status_of() { cat "$out/$1/status" 2>/dev/null || echo none; }
installed_files=(Aquarium.scr Aquarium.exe Aquarium.prv AquaRT.dll)
uninstall_key='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\Aquarium.scr'
uninstall_value() {  # uninstall_value CASE NAME [VIEW]: from the 32-bit registry view, or VIEW's
  awk -v key="$uninstall_key" -v name="$2" 'tolower($0) == tolower(key) { on = 1; next }
    /^HKEY_/ { on = 0 } on && $1 == name { sub(/^ *[^ ]+ +REG_[A-Z_]+ +/, ""); print }' \
    "$out/$1/uninstall$([ "${3:-32}" = 64 ] && echo -64).txt" 2>/dev/null
}
scrnsave() { tr -d '\r' <"$out/$1/system.ini" 2>/dev/null | sed -n 's/^SCRNSAVE.EXE=//Ip'; }

# The lines `make demo` prints, for one install.
report() {  # report CASE
  echo "== $1: installed files"
  local f info
  for f in "${installed_files[@]}"; do
    info=$(written "$1" "$f")
    if [ -n "$info" ]; then printf '  C:\\windows\\%-14s %8d bytes\n' "$f" "${info%% *}"
    else printf '  C:\\windows\\%-14s missing\n' "$f"; fi
  done
  echo "== $1: system.ini"
  echo "  SCRNSAVE.EXE=$(scrnsave "$1")"
  echo "== $1: uninstall entry (reg query ... /reg:32)"
  echo "  DisplayName      $(uninstall_value "$1" DisplayName)"
  echo "  UninstallString  $(uninstall_value "$1" UninstallString)"
  echo "== $1: the installer exited with status $(status_of "$1")"
}

check_installed() {  # check_installed CASE [EXAMPLES]: the sample's files, settings and entry
  local f
  expect "$1" "exit status" "$(status_of "$1")" 0
  expect "$1" "the question" "$(box_static "$out/$1/question.txt")" "Install the Aquarium screensaver?"
  expect "$1" "the closing message" "$(box_static "$out/$1/message.txt")" "The Aquarium screensaver is installed."
  for f in "${installed_files[@]}"; do
    [ -n "$(written "$1" "$f")" ] && echo "ok   [$1]: C:\\windows\\$f written" || fail "$1" "C:\\windows\\$f not written"
  done
  expect "$1" "the runtime is the build's AquaRT.dll" "$(written "$1" AquaRT.dll | cut -d' ' -f2)" \
    "$(md5sum <"${2:-$examples}/runtime/AquaRT.dll" | cut -c1-32)"
  expect "$1" "system.ini names the screensaver" "$(scrnsave "$1")" 'C:\windows\Aquarium.scr'
  expect "$1" "the uninstall entry's command" "$(uninstall_value "$1" UninstallString)" 'C:\windows\Aquarium.scr /U'
  [ -f "$out/$1/question.png" ] && echo "ok   [$1]: a picture of the question" || fail "$1" "no picture of the question"
}
# What `/U /Q` left (CASE/after, after a restart): none of the sample's
# files, no system.ini line, no uninstall key in any registry view there.
check_uninstalled() {  # check_uninstalled CASE [VIEWS]
  local f view
  echo "== $1: after '$uninstall' and a restart"
  expect "$1" "'$uninstall' exit status" "$(status_of "$1/after")" 0
  [ -f "$out/$1/after/written.txt" ] || fail "$1" "no list of the files left after the uninstall"
  for f in "${installed_files[@]}"; do
    [ -z "$(written "$1/after" "$f")" ] && echo "ok   [$1]: C:\\windows\\$f removed" ||
      fail "$1" "C:\\windows\\$f left after the uninstall"
  done
  expect "$1" "system.ini names no screensaver" "$(scrnsave "$1/after")" ""
  for view in ${2:-32}; do
    expect "$1" "no uninstall key in the $view-bit view" "$(uninstall_value "$1/after" UninstallString "$view")" ""
  done
}
check_sample() {
  report sample
  check_installed sample
  expect sample "the uninstall entry's name" "$(uninstall_value sample DisplayName)" "Aquarium ScreenSaver"
  check_uninstalled sample
}
# The 64-bit screensaver from the 32-bit installer on 64-bit Windows: the key
# lands in the 32-bit view with every value; the screensaver's own /U finds it there.
check_x64() {
  report x64
  check_installed x64 "$examples64"
  local value
  for value in "DisplayName=Aquarium Screensaver" "Publisher=Fishworks Ltd" DisplayVersion=2.5.1 \
    URLInfoAbout=https://fishworks.example/aquarium 'QuietUninstallString="C:\windows\Aquarium.scr" /U /Q' \
    'DisplayIcon=C:\windows\Aquarium.scr' NoModify=0x1 NoRepair=0x1; do
    expect x64 "${value%%=*}" "$(uninstall_value x64 "${value%%=*}")" "${value#*=}"
  done
  local date kib bytes=0 f info
  date=$(uninstall_value x64 InstallDate)
  [ "$date" = "$(date +%Y%m%d)" ] || [ "$date" = "$staged_on" ] && echo "ok   [x64]: InstallDate $date" ||
    fail x64 "InstallDate '$date' is not today"
  kib=$(($(uninstall_value x64 EstimatedSize)))
  for f in "${installed_files[@]}"; do
    info=$(written x64 "$f") info=${info%% *}
    bytes=$((bytes + ${info:-0}))
  done
  awk -v k="$kib" -v b="$bytes" 'BEGIN { d = k * 1024 - b; if (d < 0) d = -d; exit !(d <= b * 0.15) }' &&
    echo "ok   [x64]: EstimatedSize $kib KiB, within 15% of the $bytes bytes installed" ||
    fail x64 "EstimatedSize $kib KiB is not within 15% of the $bytes bytes installed"
  expect x64 "no uninstall key in the 64-bit view" "$(uninstall_value x64 UninstallString 64)" ""
  check_uninstalled x64 "32 64"
}
check_signed() {
  report signed
  check_installed signed
  local f
  for f in "${installed_files[@]}"; do
    expect signed "C:\\windows\\$f as the unsigned sample's" "$(written signed "$f")" "$(written sample "$f")"
  done
}
check_damaged() {
  expect damaged "exit status" "$(status_of damaged)" 2
  expect damaged "the damaged-file message" "$(box_static "$out/damaged/damaged.txt")" \
    "The installer file appears to be damaged. Please get a fresh copy."
  expect damaged "nothing written under C:\\" "$(cut -f1 "$out/damaged/written.txt" 2>/dev/null | tr '\n' ' ')" ""
  expect damaged "no uninstall entry" "$(uninstall_value damaged UninstallString)" ""
  echo "== damaged: the installer exited with status $(status_of damaged)"
}

# ---- The run ------------------------------------------------------------------
rm -rf "$run"
mkdir -p "$in" "$out"
echo "== the installers"
staged_on=$(date +%Y%m%d)
stage_installers
cp "$root/build/win32/tests/e2e/e2e_probe.exe" "$in/"
cp scripts/vm/guest-run.sh "$run/"
for line in "${installs[@]}"; do
  IFS='|' read -r name file caption steps bits then <<<"$line"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$file" "$caption" "$steps" "$bits" "$then"
done >"$in/cases.txt"
share_args=(-virtfs "local,path=$run,mount_tag=io,security_model=none,id=io")
if [ "$SS_SUITE_SECONDS" -gt 0 ]; then
  printf 'SS_SUITE_TREE=%q\nSS_SUITE_SECONDS=%q\nSS_SUITE_ARGS=%q\n' \
    "$root" "$SS_SUITE_SECONDS" "${SS_SUITE_ARGS:--j 2}" >"$in/suite"
  share_args+=(-virtfs "local,path=$root,mount_tag=src,security_model=none,readonly=on,id=src")
fi

echo "== booting the emulated machine (software emulation: slow)"
run_started=$SECONDS
vm_ok=1
ss_vm_boot "$vm" run "$run/console.log" $((${#installs[@]} * 600 + SS_SUITE_SECONDS + 600)) \
  -drive "file=$vm/disk.img,format=raw,if=virtio,cache=unsafe,snapshot=on" "${share_args[@]}" || vm_ok=0
echo "   the machine ran $((SECONDS - run_started)) s"

for line in "${installs[@]}"; do
  IFS='|' read -r name _ <<<"$line"
  if [ -f "$out/$name/status" ]; then "check_$name"; else fail "$name" "did not run (serial console: $run/console.log)"; fi
done
if [ -f "$out/suite.log" ]; then
  echo "== the win32 test suite inside (build/vm-run/out/suite.log)"
  grep -E 'Test +#|tests passed|tests failed' "$out/suite.log" | sed 's/^/  /'
fi
[ $vm_ok = 1 ] || fail machine "the emulated machine's run did not end well (serial console: $run/console.log)"
echo "test-win32: screenshots in $out/*/*.png; $((SECONDS - started)) s in all"
if [ $failures -ne 0 ]; then echo "test-win32: $failures failed"; exit 1; fi
echo "test-win32: passed"
