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

# Runs two commands in turn, A B A B ..., after one warm-up run of each, so
# that both share the same minutes of a machine whose speed drifts; prints
# each command's median and best wall time and its median CPU time (user +
# system, children included), and the speed of the second command over the
# first's by each measure.
compare_commands() {  # compare_commands NAME RUNS COMMAND_A COMMAND_B
    local name=$1 runs=$2 a=$3 b=$4 i
    local TIMEFORMAT='%R %U %S'
    : >"$name.a"
    : >"$name.b"
    $a >/dev/null 2>&1
    $b >/dev/null 2>&1
    for ((i = 0; i < runs; i++)); do
        { time $a >/dev/null 2>&1; } 2>>"$name.a"
        { time $b >/dev/null 2>&1; } 2>>"$name.b"
    done
    local figures_a figures_b
    figures_a=$(run_figures "$name.a")
    figures_b=$(run_figures "$name.b")
    echo "  $a: $(describe_figures $figures_a)"
    echo "  $b: $(describe_figures $figures_b)"
    awk -v name="$name" 'BEGIN {
        split(ARGV[1], a, " "); split(ARGV[2], b, " ")
        printf "%s: B against A: %.2f by the medians, %.2f by the bests, %.2f by CPU time (medians)\n",
            name, a[1] / b[1], a[2] / b[2], a[3] / b[3]; exit }' "$figures_a" "$figures_b"
}

# A file of "wall user system" lines, in seconds: the median wall time, the
# best, and the median of user + system, in milliseconds.
run_figures() {
    local wall cpu
    wall=$(cut -d' ' -f1 "$1" | sort -n | median_and_best)
    cpu=$(awk '{ print $2 + $3 }' "$1" | sort -n | median_and_best)
    echo "$wall" "${cpu% *}"
}

median_and_best() {  # sorted numbers in, "median best" (ms) out
    awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%d %d\n", m * 1000 + 0.5, v[1] * 1000 + 0.5 }'
}

describe_figures() {  # describe_figures WALL_MEDIAN WALL_BEST CPU_MEDIAN
    echo "wall median $1 ms, best $2 ms; CPU median $3 ms"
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
