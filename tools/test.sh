#!/usr/bin/env bash
# Installs what is missing, builds the module and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DDRIVERMANAGER_PYTHON=/usr/bin/python2.7 >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
