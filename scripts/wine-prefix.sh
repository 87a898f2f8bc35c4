#!/usr/bin/env bash
# Makes a 32-bit Wine prefix at $1 unless it is there already (about 30 s).
# Serialised with a lock so that parallel tests share one creation.
# Usage: scripts/wine-prefix.sh PREFIX [COPY]
# With COPY, also replaces COPY with a fresh copy of the prefix.
set -euo pipefail
mkdir -p "$(dirname "$1")"
prefix=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")  # Wine wants it absolute
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.ready" ]; then
  rm -rf "$prefix"
  WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    wineboot -i >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
  touch "$prefix/.ready"
fi
exec 9>&-
[ $# -ge 2 ] || exit 0
# Tests that run programs in the prefix itself may be running now, and Wine
# saves their registry through a temporary file that comes and goes: a copy
# that meets one fails, and is made again.
for attempt in 1 2 3 4 5; do
  rm -rf "$2"
  if err=$(cp -a "$prefix" "$2" 2>&1); then exit 0; fi
  sleep 1
done
echo "wine-prefix: cannot copy $prefix to $2: $err" >&2
exit 1
