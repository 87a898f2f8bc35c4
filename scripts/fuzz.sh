#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) from seed corpora made
# by the project's own writer, after replaying the kept regression inputs.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/fuzz/fuzz
work=build/fuzz/corpus
# Undefined behaviour is a finding like a crash, not a line in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
targets=(archive_fuzz codec_fuzz roundtrip_fuzz config_fuzz patcher_fuzz pe_fuzz)
for extra in manifest_fuzz verify_fuzz pack_roundtrip_fuzz; do
  [ -x "$bin/$extra" ] && targets+=("$extra")
done
for t in "${targets[@]}"; do mkdir -p "$work/$t"; done
"$bin/make_seeds" "$work"
for t in "${targets[@]}"; do
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    "$bin/$t" -runs=0 "fuzz/regressions/$t"/* >/dev/null 2>&1 \
      || { echo "fuzz: $t fails on a kept regression input" >&2; exit 1; }
  fi
  log=build/fuzz/$t.log
  if ! "$bin/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="build/fuzz/$t-" "$work/$t" >"$log" 2>&1; then
    echo "fuzz: $t found a failure; see $log" >&2
    tail -30 "$log" >&2
    exit 1
  fi
  echo "fuzz: $t $(grep -E '^Done' "$log" | sed 's/Done //')"
done
