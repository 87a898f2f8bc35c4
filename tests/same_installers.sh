#!/usr/bin/env bash
# Writes installers for the sample and five variations of it (every storage,
# a keyed entry, [program] icon and version, an extra file, the runtime, the
# 64-bit stub) and prints their sha256s, so that a change that must not alter
# what scrpack writes can be checked byte for byte:
#   tests/same_installers.sh record FILE   before the change
#   tests/same_installers.sh compare FILE  after it (exit 1 on any difference)
# The stubs are given (STUB32, STUB64: default this build's installer.exe of
# win32 and win64), so that a change to the stub's own code does not count;
# copy them aside before the change. SCRPACK: default build/native's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
list=${2:-}
if [ "$mode" != record ] && [ "$mode" != compare ] || [ -z "$list" ]; then
  echo "usage: $0 record|compare FILE" >&2
  exit 2
fi
scrpack=${SCRPACK:-$root/build/native/tools/scrpack/scrpack}
stub32=${STUB32:-$root/build/win32/app/installer.exe}
stub64=${STUB64:-$root/build/win64/app/installer.exe}
examples=$root/build/win32/examples
for f in "$scrpack" "$stub32" "$stub64" "$examples/aquarium.toml"; do
  [ -f "$f" ] || { echo "$0: $f is missing (build native, win32 and win64 first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The sample's manifest with its files named from here, and one entry's
# storage replaced (sample_with ENTRY STORAGE).
sample() { sed -E "s|^file = \"(.*)\"|file = \"$examples/\\1\"|" "$examples/aquarium.toml"; }
storage_of() {  # storage_of ENTRY LINE: LINE after that entry's file line
  awk -v entry="name = \"$1\"" -v line="$2" '
    $0 == entry { hit = 1 } { if (hit && /^storage = /) { print line; hit = 0; next } print }'
}
# A 16x16 icon of one colour: a 40-byte header, 256 pixels and the mask.
make_icon() {
  python3 - "$1" <<'EOF'
import struct, sys
pixels = b"\x20\xa0\x40\xff" * 256
mask = b"\0" * 64
image = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0) + pixels + mask
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 22) + image)
EOF
}

sample >"$work/sample.toml"
sample | storage_of SAVER 'storage = "stored"' | storage_of MOVIE 'storage = "auto"' |
  storage_of README 'storage = "stored"
xor = 90' >"$work/storages.toml"
make_icon "$work/brand.ico"
{ sample; printf '\n[program]\nicon = "%s"\nproduct = "Aquarium"\nversion = "2.5.1"\ncompany = "Fish"\n' \
  "$work/brand.ico"; } >"$work/program.toml"
printf 'A note that travels beside the screensaver.\r\n' >"$work/note.txt"
# No runtime (its keys and entry gone), an extra file instead.
sample | sed -e '/^runtime_file_name/d' -e '/^runtime_entry/d' \
  -e '/^\[installer\]/a extra_file_name = "Note.txt"\nextra_entry = "NOTE"' |
  awk '/^\[\[entry\]\]/ { block = $0; getline; skip = $0 == "name = \"RT\""; if (!skip) print block }
       !skip' >"$work/extra.toml"
printf '\n[[entry]]\nname = "NOTE"\nfile = "%s"\nstorage = "stored"\n' "$work/note.txt" >>"$work/extra.toml"
sample | sed 's/storage = "compressed"/storage = "stored"/' >"$work/all_stored.toml"

build() {  # build NAME MANIFEST [ARGS...]
  local name=$1 manifest=$2
  shift 2
  "$scrpack" -q build "$manifest" -o "$work/$name.exe" -j 2 "$@" 2>>"$work/warnings" ||
    { cat "$work/warnings" >&2; exit 1; }
  echo "$(sha256sum <"$work/$name.exe" | cut -d' ' -f1) $name"
}
{
  build sample "$work/sample.toml" --stub "$stub32"
  build storages "$work/storages.toml" --stub "$stub32"
  build program "$work/program.toml" --stub "$stub32"
  build extra "$work/extra.toml" --stub "$stub32"
  build all_stored "$work/all_stored.toml" --stub "$stub32"
  build sample_x64 "$work/sample.toml" --stub "$stub64" --arch x64
} >"$work/sums"
if [ "$mode" = record ]; then
  cp "$work/sums" "$list"
  cat "$list"
else
  diff "$list" "$work/sums" && echo "same installers: $(wc -l <"$list") of $(wc -l <"$list")"
fi
