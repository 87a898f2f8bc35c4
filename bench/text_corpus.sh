# Sourced by the whole-process benchmarks: the text corpus and installers of
# it, in the current folder.
#
# The corpus is made from files that every Debian system has (base-files),
# so that anyone can make it again and packages installed meanwhile do not
# change it: the license texts of /usr/share/common-licenses (the files, not
# the links), in C-locale order, concatenated over and over, cut to 16 MiB.
# English prose, 229 KiB of it before it repeats: both coders' windows (4 and
# 32 KiB) are far shorter, so the repetition gives neither a long match.
# make_text_corpus writes text.txt and its eight slices of 2 MiB (slice.0 to
# slice.7), a stand-in stub (stub.bin), and two manifests: one.toml (the text
# as one compressed entry) and eight.toml (the slices, eight compressed
# entries). Needs tests/support/test_package.sh sourced first.
make_text_corpus() {
    # (cat stops on a broken pipe once head has its 16 MiB.)
    {
        for _ in $(seq 100); do
            find /usr/share/common-licenses -maxdepth 1 -type f -print0 | LC_ALL=C sort -z | xargs -0 cat
        done 2>/dev/null || true
    } | head -c $((16 << 20)) >text.txt
    [ "$(stat -c %s text.txt)" -eq $((16 << 20)) ] ||
        { echo "$0: /usr/share/common-licenses holds too little text" >&2; exit 2; }
    split -b $((2 << 20)) -d -a 1 text.txt slice.

    # Installers of a stand-in stub, a small screensaver with the settings
    # marker (stored), and the text: one entry of 16 MiB, or the eight slices.
    stand_in_stub >stub.bin
    { repeated_bytes 3000 x; settings_marker; repeated_bytes 3000 y; } >saver.scr
    {
        corpus_head_table TEXT
        entry TEXT text.txt 'storage = "compressed"'
    } >one.toml
    {
        corpus_head_table S0
        for i in 0 1 2 3 4 5 6 7; do entry "S$i" "slice.$i" 'storage = "compressed"'; done
    } >eight.toml
}

corpus_head_table() {  # corpus_head_table CONTENT_ENTRY
    installer_table Text.scr Text.exe "content_entry_1 = \"$1\""
    entry SAVER saver.scr 'storage = "stored"'
    entry PROJECTOR saver.scr 'storage = "stored"'
}

# hyperfine's JSON: each command's median and best wall time, mean CPU time,
# and the speed of the second command over the first's by each measure.
compare_commands() {  # compare_commands NAME RUNS COMMAND_A COMMAND_B
    local name=$1 runs=$2
    shift 2
    hyperfine -N -w 1 -r "$runs" --export-json "$name.json" "$@" >/dev/null
    jq -r --arg name "$name" '
        .results as $r
        | ($r[] | "  \(.command): wall median \(.median * 1000 | round) ms, best \(.min * 1000 | round) ms; CPU \((.user + .system) * 1000 | round) ms"),
          "\($name): B against A: \($r[0].median / $r[1].median * 100 | round / 100) by the medians, \($r[0].min / $r[1].min * 100 | round / 100) by the bests, \(($r[0].user + $r[0].system) / ($r[1].user + $r[1].system) * 100 | round / 100) by CPU time"
    ' "$name.json"
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# The start of each script: SCRPACK (or the native build's), the runs of each
# command (BENCH_RUNS, 5), the tools it needs, and a fresh
# build/native/bench/FOLDER as the current folder. Sets scrpack, runs, work.
bench_start() {  # bench_start FOLDER SCRPACK TOOL...
    local tool
    work=$root/build/native/bench/$1
    scrpack=$(realpath "${2:-$root/build/native/tools/scrpack/scrpack}")
    runs=${BENCH_RUNS:-5}
    shift 2
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "${0##*/}: $tool is missing" >&2; exit 2; }
    done
    [ -x "$scrpack" ] || { echo "${0##*/}: no scrpack at $scrpack" >&2; exit 2; }
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"
}
