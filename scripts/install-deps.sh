#!/usr/bin/env bash
# Installs every Debian package that a build or a test of this project needs.
# Idempotent and unattended; run as root (or through sudo).
set -euo pipefail

packages=(
  build-essential cmake make git pkg-config
  g++-mingw-w64-i686 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  mingw-w64-i686-dev binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine32 wine64 xvfb xauth xdotool x11-utils imagemagick
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  libtomlplusplus-dev libcli11-dev
  osslsigncode openssl
  locales-all fonts-wqy-zenhei
  python3-pefile icoutils
  qemu-system-x86 debootstrap e2fsprogs
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# A package whose files are gone (deleted by hand, a broken upgrade) still
# reads as installed: it is installed again. Documentation does not count,
# since minimal images leave it out.
lost_files() {  # lost_files PACKAGE: the first file of it that is not there
  dpkg-query -L "$1" 2>/dev/null | grep '^/' | grep -v '^/usr/share/\(doc\|man\|info\|locale\|lintian\)/' |
    while IFS= read -r f; do
      if [ ! -e "$f" ] && [ ! -L "$f" ]; then echo "$f"; break; fi
    done || true  # the early break stops grep with SIGPIPE: no failure
}

missing=() reinstall=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  elif lost=$(lost_files "$p") && [ -n "$lost" ]; then
    echo "install-deps: $p is installed but $lost is missing: installing it again"
    reinstall+=("$p")
  fi
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi
if [ "${#missing[@]}" -eq 0 ] && [ "${#reinstall[@]}" -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "${#reinstall[@]}" -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends --reinstall "${reinstall[@]}"
fi
