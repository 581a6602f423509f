#!/usr/bin/env bash
# Builds the opkg packages for both box CPUs (armhf, mipsel) and the feed's
# index: installs what is missing, cross-builds (the sysroots the first
# time) and writes them into $DRIVERMANAGER_PACKAGES_DIR, by default
# build/packages/.
#   tools/packages.sh -DDRIVERMANAGER_PLUGINS_DIR=/the/image's/plug-in/folder [-D...]
# The -D settings go to both cross builds (build/cross-armhf,
# build/cross-mipsel) and stay in their caches. Without the box image's
# plug-in folder (given or cached) there are no packages for a box: the
# builds' own are the tests' (build/cross-ARCH/test-packages/).
set -euo pipefail
cd "$(dirname "$0")/.."
# The box image's plug-in folder: given, or cached by an earlier run.
plugins_dir_set() {
  local setting cached
  for setting in "$@"; do
    case $setting in -DDRIVERMANAGER_PLUGINS_DIR=?* | -DDRIVERMANAGER_PLUGINS_DIR:*=?*) return 0 ;; esac
  done
  for arch in armhf mipsel; do
    cached=$(sed -n 's/^DRIVERMANAGER_PLUGINS_DIR:[A-Z]*=//p' "build/cross-$arch/CMakeCache.txt" 2>/dev/null)
    if [ -z "$cached" ] || [ "$cached" = "$PWD/standin_host/Plugins" ]; then return 1; fi
  done
}
if ! plugins_dir_set "$@"; then
  echo "packages: give the box image's plug-in folder: $0 -DDRIVERMANAGER_PLUGINS_DIR=/its/plug-in/folder" >&2
  exit 2
fi
for arch in armhf mipsel; do
  bash cross/run.sh "$arch" --build-only "$@"
done
ls -l "${DRIVERMANAGER_PACKAGES_DIR:-build/packages}"
