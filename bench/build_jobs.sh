#!/bin/bash
# scrpack build on two threads against one, whole processes side by side, run
# in turn: eight compressed entries of 2 MiB of text (the corpus of
# bench/text_corpus.sh cut in eight). Prints each command's median and best
# wall time and its CPU time, the ratios, and the load average before and
# after: with fewer than two idle cores the second thread has nowhere to run,
# so the figure means something only beside the load.
#
#   bench/build_jobs.sh [SCRPACK]   (default build/native/tools/scrpack/scrpack)
# BENCH_RUNS (default 5) sets the runs of each command.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tests/support/test_package.sh"
source "$root/bench/text_corpus.sh"
bench_start build-jobs "${1:-}"
make_text_corpus
echo "eight entries of 2 MiB of text ($(sha256sum text.txt | cut -c1-16)...), $(nproc) cores;" \
    "load average before: $(load_average)"
compare_commands jobs "$runs" "$scrpack -q build eight.toml --stub stub.bin -o eight.exe -j 1" \
    "$scrpack -q build eight.toml --stub stub.bin -o eight.exe -j 2"
echo "load average after: $(load_average)"
