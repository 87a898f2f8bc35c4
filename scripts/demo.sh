#!/usr/bin/env bash
# Builds are done by make; this packs and installs the sample once the
# installer and the packager exist.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: built build/native and build/win32"
