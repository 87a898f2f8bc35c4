#!/usr/bin/env bash
# The sample screensaver carries the settings marker exactly once, on a
# 16-byte boundary, with room for the 28-byte settings block from it on.
#   saver_marker.sh Aquarium.scr
set -euo pipefail
scr=$1
offsets=$(grep -abo '1ULG2ULG' "$scr" | cut -d: -f1 || true)
count=$(printf '%s\n' "$offsets" | grep -c . || true)
[ "$count" -eq 1 ] || { echo "FAIL: the marker occurs $count times"; exit 1; }
[ $((offsets % 16)) -eq 0 ] || { echo "FAIL: the marker at $offsets is not 16-byte aligned"; exit 1; }
room=$(od -An -v -tx1 -j $((offsets + 8)) -N 24 "$scr" | tr -d ' \n')
[ "$room" = "$(printf '0%.0s' $(seq 1 48))" ] ||
  { echo "FAIL: the 24 bytes after the marker are not free: $room"; exit 1; }
echo "ok: one marker at $offsets, followed by 24 free bytes"
