#!/usr/bin/env bash
# The 32-bit installer that scrpack embeds, branded ([program] icon and
# version) and signed, read by tools independent of this project: pefile (a
# sound PE32), icoutils' wrestool (the author's icon images and group),
# osslsigncode (the signature verifies) and scrpack verify. The bare stub is
# read by pefile too. Runs on any machine: nothing here runs the installer.
#   installer_reading.sh SCRPACK
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_package.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scrpack=$1
python=/usr/bin/python3  # Debian's, which has pefile; a python3 on PATH may not
W=$PWD/installer_reading.work
rm -rf "$W" && mkdir -p "$W" && cd "$W" || exit 1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
for tool in wrestool icotool osslsigncode openssl convert; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing: run scripts/install-deps.sh"; exit 1; }
done
"$python" -c 'import pefile' 2>/dev/null ||
  { echo "FAILED: $python has no pefile: run scripts/install-deps.sh (python3-pefile)"; exit 1; }

convert -size 32x32 xc:none -fill '#2060d0' -draw 'circle 16,16 16,2' -fill white \
  -draw 'rectangle 8,13 24,19' -define icon:auto-resize=32,16 author.ico || fail "convert made no icon"
{ for i in $(seq 1 500); do printf 'screensaver %05d ' "$i"; done; settings_marker; head -c 872 /dev/zero; } >saver.scr
repeated_bytes 20000 p >player.exe
{
  installer_table Brand.scr Brand.exe 'question_text = "Install the Brand screensaver?"'
  printf '\n[program]\nicon = "author.ico"\ncompany = "Example Works"\nproduct = "Brand Screensaver"\nversion = "3.1.4"\n'
  entry SAVER saver.scr
  entry PROJECTOR player.exe
} >brand.toml
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Screensaver Test Publisher" >/dev/null 2>&1 || fail "openssl made no certificate"
signer=$(command -v osslsigncode)
"$scrpack" build brand.toml -o brand.exe \
  --sign "$signer sign -certs cert.pem -key key.pem -n 'Brand Screensaver' -in {file} -out {signed}" >build.txt 2>&1
status=$?
if grep -q 'this scrpack carries no 32-bit installer stub' build.txt; then
  echo "skipped: this scrpack carries no 32-bit installer (build the win32 preset before this one)"
  exit 77
fi
[ $status = 0 ] || { fail "build --sign: status $status: $(cat build.txt)"; exit 1; }
"$scrpack" -q extract brand.exe -C parts >/dev/null 2>&1 || fail "extract failed"

echo "== pefile: the branded, signed installer"
"$python" "$here/pe_reading.py" brand.exe --version 3.1.4 --signed || fail "pefile: brand.exe"
echo "== pefile: the same installer unsigned"
"$scrpack" -q build brand.toml -o unsigned.exe || fail "build (unsigned) failed"
"$python" "$here/pe_reading.py" unsigned.exe --version 3.1.4 || fail "pefile: unsigned.exe"

echo "== wrestool: the author's icon"
wrestool -l brand.exe >resources.txt 2>&1 || fail "wrestool -l: $(cat resources.txt)"
sed 's/^/  /' resources.txt
grep -q 'type=group_icon' resources.txt || fail "wrestool finds no icon group"
[ "$(grep -c 'type=icon ' resources.txt)" = "$(icotool -l author.ico | wc -l)" ] ||
  fail "wrestool finds $(grep -c 'type=icon ' resources.txt) icon images; the author's icon has $(icotool -l author.ico | wc -l)"
wrestool -x --type=group_icon brand.exe >group.ico 2>wrestool.err || fail "wrestool -x: $(cat wrestool.err)"
[ "$(icotool -l group.ico)" = "$(icotool -l author.ico)" ] ||
  fail "the icon group lists $(icotool -l group.ico | tr '\n' ';'), the author's icon $(icotool -l author.ico | tr '\n' ';')"
# The images as stored, byte for byte: the resources' and the .ico file's.
for name in $(sed -n 's/.*--type=3 --name=\([0-9]*\) .*/\1/p' resources.txt); do
  wrestool -x --raw --type=3 --name="$name" brand.exe | md5sum | cut -c1-32
done | sort >from-exe.txt
"$python" -c '
import hashlib, struct, sys
data = open(sys.argv[1], "rb").read()
for i in range(struct.unpack_from("<H", data, 4)[0]):
    size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
    print(hashlib.md5(data[offset:offset + size]).hexdigest())' author.ico | sort >from-author.txt
[ -s from-author.txt ] && diff from-exe.txt from-author.txt >/dev/null &&
  echo "ok   the icon group and its $(wc -l <from-exe.txt) images are the author's, byte for byte" ||
  fail "the installer's icon images ($(tr '\n' ' ' <from-exe.txt)) are not the author's ($(tr '\n' ' ' <from-author.txt))"

echo "== osslsigncode"
osslsigncode verify -in brand.exe -CAfile cert.pem >verify.txt 2>&1
grep -q '^Signature verification: ok' verify.txt && echo "ok   osslsigncode: Signature verification: ok" ||
  fail "osslsigncode verify: $(tail -n 5 verify.txt)"

echo "== scrpack verify"
"$scrpack" verify brand.exe >scrpack-verify.txt 2>&1 &&
  grep -q 'sound, sealed, configuration readable; signed: a certificate table of' scrpack-verify.txt &&
  echo "ok   $(tail -n 1 scrpack-verify.txt)" || fail "scrpack verify: $(cat scrpack-verify.txt)"

if [ $failures -ne 0 ]; then echo "installer_reading: $failures failed; files in $W"; exit 1; fi
cd .. && rm -rf "$W"
echo "installer_reading: passed"
