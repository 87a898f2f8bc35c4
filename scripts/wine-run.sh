#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, made once.
# WINEPREFIX may be set by the caller (a copy of a pristine prefix, say).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win32
"$here/scripts/wine-prefix.sh" "$WINEPREFIX"
wine "$@"
