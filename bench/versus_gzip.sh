#!/bin/bash
# Whole processes side by side, run in turn: scrpack expanding and
# compressing a text corpus against gzip on the same bytes (the corpus of
# bench/text_corpus.sh; its SHA-256 is printed: figures compare only when it
# is the same). Prints each command's wall time (median and best of the runs)
# and CPU time (user + system, median), then the ratios. bench/build_jobs.sh
# measures build on two threads against one.
#
#   bench/versus_gzip.sh [SCRPACK]   (default build/native/tools/scrpack/scrpack)
# BENCH_RUNS (default 5) sets the runs of each command.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tests/support/test_package.sh"
source "$root/bench/text_corpus.sh"
bench_start versus-gzip "${1:-}" gzip
mkdir -p expand compress
make_text_corpus
"$scrpack" -q build one.toml --stub stub.bin -o one.exe
gzip -6 -c text.txt >expand/text.gz
cp text.txt compress/text

echo "corpus: $(sha256sum text.txt | cut -c1-16)... (16 MiB of /usr/share/common-licenses); gzip -6 ratio" \
    "$(($(stat -c %s expand/text.gz) * 1000 / (16 << 20)))/1000, scrpack" \
    "$(($(stat -c %s one.exe) * 1000 / (16 << 20)))/1000; load average: $(load_average)"

compare_commands expand "$runs" "gzip -d -k -f expand/text.gz" "$scrpack -q extract one.exe TEXT -C expand"
cmp expand/text text.txt
cmp expand/TEXT text.txt
compare_commands compress "$runs" "gzip -6 -k -f compress/text" "$scrpack -q build one.toml --stub stub.bin -o one.exe -j 1"
