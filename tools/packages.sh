#!/usr/bin/env bash
# Builds the opkg packages for both box CPUs (armhf, mipsel): installs what
# is missing, cross-builds (the sysroots the first time) and writes the
# packages into $DRIVERMANAGER_PACKAGES_DIR, by default build/packages/.
#   tools/packages.sh [-DDRIVERMANAGER_PLUGINS_DIR=/the/image's/plug-in/folder ...]
# The -D settings go to both cross builds (build/cross-armhf, build/cross-mipsel).
set -euo pipefail
cd "$(dirname "$0")/.."
for arch in armhf mipsel; do
  bash cross/run.sh "$arch" --build-only "$@"
done
ls -l "${DRIVERMANAGER_PACKAGES_DIR:-build/packages}"
