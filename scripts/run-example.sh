#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
./build/release/zp
