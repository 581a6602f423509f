# Sourced by the scripts that configure a cross build of the module (ROOT
# names the checkout): cross/run.sh, and tools/box.sh for the box's own.
# install_cross_tools needs tools/apt_install.sh sourced too.

# install_cross_tools WHO ARCH: ARCH's cross compiler and user-mode qemu,
# where missing.
install_cross_tools() {
  local who=$1 triplet qemu missing=()
  case $2 in
    armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm-static ;;
    mipsel) triplet=mipsel-linux-gnu qemu=qemu-mipsel-static ;;
  esac
  command -v "$triplet-g++" >/dev/null || missing+=("g++-$triplet")
  command -v "$qemu" >/dev/null || missing+=(qemu-user-static)
  [ ${#missing[@]} -eq 0 ] || apt_install "$who" "${missing[@]}"
}

# configure_cross ARCH BUILD [-DNAME=VALUE...]: configures BUILD for ARCH
# with its toolchain, the sysroot and interpreter of build/cross/ARCH, and
# the settings given.
configure_cross() {
  local arch=$1 build=$2 cross=$ROOT/build/cross/$1
  shift 2
  cmake -S "$ROOT" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cross/toolchains/$arch.cmake" \
    -DDRIVERMANAGER_CROSS_SYSROOT="$cross/sysroot" \
    -DDRIVERMANAGER_PYTHON="$cross/python2.7" \
    -DDRIVERMANAGER_PYTHON_INCLUDE="$cross/sysroot/usr/include/python2.7" \
    -DDRIVERMANAGER_HOST_PYTHON=/usr/bin/python2.7 \
    "$@" >/dev/null
}
