#!/usr/bin/env bash
# Installs what is missing, builds the module and runs every test suite: on
# this machine (with the sanitized and debug builds), then cross-built for
# the boxes' CPUs (armhf, mipsel) on their own Python 2.7 under emulation.
# Arguments go to the first ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DDRIVERMANAGER_PYTHON=/usr/bin/python2.7 >/dev/null
cmake --build build -j"$(nproc)"
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@" || status=1
for arch in armhf mipsel; do
  bash cross/run.sh "$arch" || status=1
done
exit $status
