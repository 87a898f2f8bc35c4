#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, made once.
# WINEPREFIX may be set by the caller (a copy of a pristine prefix, say).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
"$here/wine-prefix.sh"
export WINEPREFIX=${WINEPREFIX:-$SS_WINE_PREFIX}
wine "$@"
