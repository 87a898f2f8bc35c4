#!/usr/bin/env bash
# Makes the Wine prefix of the chosen architecture (wine-env.sh) unless it is
# there already (about 30 s). Serialised with a lock so that parallel tests
# share one creation.
# Usage: scripts/wine-prefix.sh [COPY]
# With COPY, also replaces COPY with a fresh copy of the prefix.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
prefix=$SS_WINE_PREFIX
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.ready" ]; then
  rm -rf "$prefix"
  if ! log=$(WINEPREFIX=$prefix wineboot -i 2>&1); then
    echo "wine-prefix: Wine could not make a $SS_WINE_ARCH prefix at $prefix: 'wineboot -i' failed:" >&2
    printf '%s\n' "$log" | tail -n 20 | sed 's/^/  /' >&2
    echo "wine-prefix: check that Wine starts here (scripts/wine-env.sh choose); SS_WINE_ARCH=win64 chooses 64-bit Wine" >&2
    exit 1
  fi
  WINEPREFIX=$prefix wineserver -w
  touch "$prefix/.ready"
fi
exec 9>&-
[ $# -ge 1 ] || exit 0
# Tests that run programs in the prefix itself may be running now, and Wine
# saves their registry through a temporary file that comes and goes: a copy
# that meets one fails, and is made again.
for attempt in 1 2 3 4 5; do
  rm -rf "$1"
  if err=$(cp -a "$prefix" "$1" 2>&1); then exit 0; fi
  sleep 1
done
echo "wine-prefix: cannot copy $prefix to $1: $err" >&2
exit 1
