#!/usr/bin/env bash
# Makes a 32-bit Wine prefix at $1 unless it is there already (about 30 s).
# Serialised with a lock so that parallel tests share one creation.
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
