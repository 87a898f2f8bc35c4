#!/usr/bin/env bash
# The scrpack program as people run it: exit statuses, and build, list,
# verify, extract and config of an installer. Natively, or scrpack.exe under
# Wine: scrpack_program.sh SCRPACK [RUNNER...]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_package.sh"
scrpack=$1
shift
runner=("$@")
work=scrpack_program.work
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
run() { "${runner[@]}" "$scrpack" "$@"; }
expect_status() {  # STATUS COMMAND...
  local want=$1; shift
  run "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = "$want" ] || fail "scrpack $* gave $got, not $want: $(cat out.txt err.txt)"
}
stand_in_stub >stub.bin
{ for i in $(seq 1 1000); do printf 'screensaver %05d ' "$i"; done; settings_marker; repeated_bytes 4000 s; } >saver.scr
repeated_bytes 30000 p >player.exe
printf 'Read me.\r\n' >readme.txt
{
  installer_table Aquarium.scr Aquarium.exe 'question_text = "Install the Aquarium screensaver?"' \
    'post_install_action = "open-readme"' 'readme_file_name = "aquarium.txt"'
  entry SAVER saver.scr
  entry PROJECTOR player.exe 'storage = "stored"' 'xor = 0x5A'
  entry README readme.txt 'storage = "inline"'
} >m.toml

expect_status 0 --version
grep -q '^scrpack [0-9]' out.txt || fail "--version printed $(cat out.txt)"
expect_status 0 --help
grep -q 'Exit status: 0 success, 1 a damaged or failing input, 2 a usage or manifest error' out.txt ||
  fail "--help lacks the exit statuses"
expect_status 0 extract --help
expect_status 2
expect_status 2 frobnicate

expect_status 0 build m.toml --stub stub.bin -o Aquarium.exe
expect_status 0 list Aquarium.exe
grep -q 'PROJECTOR *stored *5A' out.txt || fail "list: $(cat out.txt)"
expect_status 0 verify Aquarium.exe
grep -q 'all 6 entries sound, sealed, configuration readable' out.txt || fail "verify: $(cat out.txt)"
expect_status 0 extract Aquarium.exe -C x
cmp -s x/SAVER saver.scr || fail "extracted SAVER differs"
cmp -s x/PROJECTOR player.exe || fail "extracted PROJECTOR differs"
expect_status 0 config Aquarium.exe
cp out.txt x/m.toml
expect_status 0 build x/m.toml --stub stub.bin -o again.exe
cmp -s again.exe Aquarium.exe || fail "a rebuild from the printed configuration differs"

# With the stub scrpack carries, when it carries one.
run build m.toml -o embedded.exe >out.txt 2>err.txt
case $? in
  0) expect_status 0 verify embedded.exe ;;
  2) grep -q 'carries no 32-bit installer stub; give one with --stub PATH' err.txt || fail "no stub: $(cat err.txt)" ;;
  *) fail "build with the embedded stub: $(cat err.txt)" ;;
esac

# A manifest error, and a damaged installer.
printf '[installer]\nscr_file_name = "A.scr"\ncolour = 1\n' >bad.toml
expect_status 2 build bad.toml --stub stub.bin
grep -q "bad.toml:3: error: unknown key 'colour' in \[installer\]" err.txt || fail "bad manifest: $(cat err.txt)"
cp Aquarium.exe damaged.exe
size=$(stat -c %s damaged.exe)
old=$(od -An -tu1 -j $((size - 30)) -N 1 damaged.exe)
printf "\\$(printf %03o $((255 - old)))" | dd of=damaged.exe bs=1 seek=$((size - 30)) conv=notrunc status=none
expect_status 1 verify damaged.exe
grep -q 'no archive directory at its end' err.txt || fail "damaged: $(cat err.txt)"
expect_status 1 list missing.exe

if [ "$failures" = 0 ]; then
  cd .. && rm -rf "$work"
  echo "scrpack program: all checks passed"
fi
exit "$failures"
