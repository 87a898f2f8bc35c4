#!/usr/bin/env bash
# Which Wine runs this project's Windows programs, decided in one place.
#
# Sourced by every script that runs Wine. It sets
#   SS_WINE_ARCH    win32 or win64: the build whose programs run (and its preset)
#   SS_WINE_PREFIX  the prefix made once for that architecture, build/wineprefix-ARCH
#   WINEARCH, WINEDEBUG, WINEDLLOVERRIDES, and for win64 WINELOADER and a PATH
#   on which `wine` and `wineboot` are 64-bit Wine's.
# 32-bit Wine is chosen where it can start; some machines cannot run 32-bit
# Linux programs at all ("Exec format error"), and there 64-bit Wine runs the
# x86-64 build of the same code. SS_WINE_ARCH=win32 or win64 forces a choice.
#
# Run as a program, `wine-env.sh choose` prints the choice on stdout and one
# line on stderr that says which and why; it fails, saying so, where no Wine
# can start.

ss_wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ss_wine32=/usr/lib/wine/wine
ss_wine64=/usr/lib/wine/wine64

# Sets SS_WINE_ARCH and ss_wine_reason; returns 1 when neither Wine starts.
ss_wine_probe() {
  local out32 out64
  if out32=$("$ss_wine32" --version 2>&1); then
    ss_wine_reason="32-bit Wine starts here ($out32)"
    SS_WINE_ARCH=win32
    return 0
  fi
  out32=${out32:-missing}
  if out64=$("$ss_wine64" --version 2>&1); then
    ss_wine_reason="32-bit Wine cannot start here ($ss_wine32: ${out32##*: }); 64-bit Wine can ($out64)"
    SS_WINE_ARCH=win64
    return 0
  fi
  ss_wine_reason="no Wine starts here: $ss_wine32: ${out32##*: }; $ss_wine64: ${out64:-missing}. Run scripts/install-deps.sh (it installs wine32 and wine64)"
  return 1
}

ss_wine_choose() {
  case "${SS_WINE_ARCH:-}" in
    win32 | win64)
      ss_wine_reason="SS_WINE_ARCH=$SS_WINE_ARCH chose it"
      return 0 ;;
    "") ;;
    *)
      ss_wine_reason="SS_WINE_ARCH is '$SS_WINE_ARCH'; it takes win32 or win64"
      return 1 ;;
  esac
  ss_wine_probe
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  # Run as a program.
  set -euo pipefail
  [ "${1:-}" = choose ] || { echo "usage: $0 choose" >&2; exit 2; }
  if ! ss_wine_choose; then
    echo "Windows tests: cannot run: $ss_wine_reason" >&2
    exit 1
  fi
  echo "Windows tests: the $SS_WINE_ARCH build under $([ "$SS_WINE_ARCH" = win32 ] && echo 32 || echo 64)-bit Wine: $ss_wine_reason" >&2
  echo "$SS_WINE_ARCH"
  exit 0
fi

if ! ss_wine_choose; then
  echo "wine-env: $ss_wine_reason" >&2
  return 1
fi
export SS_WINE_ARCH
export SS_WINE_PREFIX=$ss_wine_root/build/wineprefix-$SS_WINE_ARCH
export WINEARCH=$SS_WINE_ARCH
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ "$SS_WINE_ARCH" = win64 ]; then
  # Debian's `wine` and `wineboot` start 32-bit Wine whenever it is installed.
  export WINELOADER=$ss_wine64
  case ":$PATH:" in
    *":$ss_wine_root/scripts/wine64:"*) ;;
    *) export PATH=$ss_wine_root/scripts/wine64:$PATH ;;
  esac
fi
