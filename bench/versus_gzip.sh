#!/bin/bash
# Whole processes side by side with hyperfine: scrpack expanding and
# compressing a text corpus against gzip on the same bytes, and build on one
# thread against two. Prints each command's wall time (median and best of the
# runs) and CPU time (user + system, mean), then the ratios.
#
# The corpus is made from files that every Debian system has (base-files),
# so that anyone can make it again and packages installed meanwhile do not
# change it: the license texts of /usr/share/common-licenses (the files, not
# the links), in C-locale order, concatenated over and over, cut to 16 MiB.
# English prose, 229 KiB of it before it repeats: both coders' windows (4 and
# 32 KiB) are far shorter, so the repetition gives neither a long match. Its
# SHA-256 is printed: figures compare only when it is the same.
#
#   bench/versus_gzip.sh [SCRPACK]   (default build/native/tools/scrpack/scrpack)
# BENCH_RUNS (default 5) sets the runs of each command.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scrpack=$(realpath "${1:-$root/build/native/tools/scrpack/scrpack}")
runs=${BENCH_RUNS:-5}
work=$root/build/native/bench/versus-gzip
source "$root/tests/support/test_package.sh"

for tool in hyperfine gzip jq; do
    command -v "$tool" >/dev/null || { echo "versus_gzip.sh: $tool is missing" >&2; exit 2; }
done
[ -x "$scrpack" ] || { echo "versus_gzip.sh: no scrpack at $scrpack" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/expand" "$work/compress"
cd "$work"

# The corpus: 16 MiB of English text, and eight slices of 2 MiB of it.
# (cat stops on a broken pipe once head has its 16 MiB.)
{
    for _ in $(seq 100); do
        find /usr/share/common-licenses -maxdepth 1 -type f -print0 | LC_ALL=C sort -z | xargs -0 cat
    done 2>/dev/null || true
} | head -c $((16 << 20)) >text.txt
[ "$(stat -c %s text.txt)" -eq $((16 << 20)) ] ||
    { echo "versus_gzip.sh: /usr/share/common-licenses holds too little text" >&2; exit 2; }
split -b $((2 << 20)) -d -a 1 text.txt slice.

# Installers of a stand-in stub, a small screensaver with the settings marker
# (stored), and the text: one entry of 16 MiB, or the eight slices.
stand_in_stub >stub.bin
{ repeated_bytes 3000 x; settings_marker; repeated_bytes 3000 y; } >saver.scr
head_table() {
    installer_table Text.scr Text.exe "content_entry_1 = \"$1\""
    entry SAVER saver.scr 'storage = "stored"'
    entry PROJECTOR saver.scr 'storage = "stored"'
}
{
    head_table TEXT
    entry TEXT text.txt 'storage = "compressed"'
} >one.toml
{
    head_table S0
    for i in 0 1 2 3 4 5 6 7; do entry "S$i" "slice.$i" 'storage = "compressed"'; done
} >eight.toml
"$scrpack" -q build one.toml --stub stub.bin -o one.exe
gzip -6 -c text.txt >expand/text.gz
cp text.txt compress/text

echo "corpus: $(sha256sum text.txt | cut -c1-16)... (16 MiB of /usr/share/common-licenses); gzip -6 ratio" \
    "$(($(stat -c %s expand/text.gz) * 1000 / (16 << 20)))/1000, scrpack" \
    "$(($(stat -c %s one.exe) * 1000 / (16 << 20)))/1000; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# hyperfine's JSON: each command's median and best wall time, mean CPU time.
compare() {  # compare NAME COMMAND_A COMMAND_B
    local name=$1
    shift
    hyperfine -N -w 1 -r "$runs" --export-json "$name.json" "$@" >/dev/null
    jq -r --arg name "$name" '
        .results as $r
        | ($r[] | "  \(.command): wall median \(.median * 1000 | round) ms, best \(.min * 1000 | round) ms; CPU \((.user + .system) * 1000 | round) ms"),
          "\($name): B against A: \($r[0].median / $r[1].median * 100 | round / 100) by the medians, \($r[0].min / $r[1].min * 100 | round / 100) by the bests, \(($r[0].user + $r[0].system) / ($r[1].user + $r[1].system) * 100 | round / 100) by CPU time"
    ' "$name.json"
}

compare expand "gzip -d -k -f expand/text.gz" "$scrpack -q extract one.exe TEXT -C expand"
cmp expand/text text.txt
compare compress "gzip -6 -k -f compress/text" "$scrpack -q build one.toml --stub stub.bin -o one.exe -j 1"
compare jobs "$scrpack -q build eight.toml --stub stub.bin -o eight.exe -j 1" \
    "$scrpack -q build eight.toml --stub stub.bin -o eight.exe -j 2"
