#!/usr/bin/env bash
# Cross-builds CPython 2.7 from Debian bullseye's source package against a
# sysroot that already holds the target's -dev libraries, and installs it there:
#   cross/cpython.sh SYSROOT WORK_DIR TRIPLET APT_CONFIG LIBRARIES_KEY
# (called by cross/sysroot.sh; APT_CONFIG is its private apt, with deb-src;
# LIBRARIES_KEY names the sysroot's packages). The installed tree is kept in
# WORK_DIR and built again only when this script or the libraries change.
# The orig tarball is enough: the interpreter only has to run the test
# suites, Debian's patches add nothing they need.
set -euo pipefail

SYSROOT=$1
WORK=$2
TRIPLET=$3
export APT_CONFIG=$4
KEY="$(sha256sum <"$0" | cut -d' ' -f1) $5"
HOST_PYTHON=/usr/bin/python2.7
IMAGE=$WORK/image

fail() { printf 'cpython: %s\n' "$1" >&2; exit 1; }

if [ -f "$IMAGE.key" ] && [ "$(cat "$IMAGE.key")" = "$KEY" ]; then
  cp -a "$IMAGE/." "$SYSROOT/"
  exit 0
fi

# A development link that dangles (an absolute one, read outside the tree)
# makes the linker take the static archive instead: a second copy of the
# library in a module, beside the shared one its other libraries load.
dangling=$(find "$SYSROOT" -xtype l -name 'lib*.so' | sed "s|^$SYSROOT||" | xargs)
[ -z "$dangling" ] || fail "links that dangle in the sysroot: $dangling"

mkdir -p "$WORK/source"
tarball=$(ls "$WORK"/source/python2.7_2.7.*.orig.tar.* 2>/dev/null | head -n 1 || true)
if [ -z "$tarball" ]; then
  (cd "$WORK/source" && apt-get source -qq --download-only python2.7) || fail "apt-get source python2.7 failed"
  tarball=$(ls "$WORK"/source/python2.7_2.7.*.orig.tar.* | head -n 1)
fi

rm -rf "$WORK/build"
mkdir -p "$WORK/build"
tar -xf "$tarball" -C "$WORK/build" --strip-components=1
cd "$WORK/build"

# setup.py leaves out the extensions that the running interpreter has built
# in; here that is the build machine's, which says nothing about the target.
grep -q '            if ext.name in sys.builtin_module_names:$' setup.py || fail "setup.py changed: see its builtin_module_names check"
sed -i 's/^            if ext.name in sys.builtin_module_names:$/            if ext.name in sys.builtin_module_names and not cross_compiling:/' setup.py

# The build machine's interpreter runs setup.py and the byte-compilation:
# configure looks for it on PATH, so it must find this one first.
mkdir -p "$WORK/bin"
ln -sf "$HOST_PYTHON" "$WORK/bin/python2.7"
export PATH=$WORK/bin:/usr/sbin:/usr/bin:/sbin:/bin

# Answers to the run tests configure cannot run on the build machine
# (glibc on a little-endian IEEE 754 target).
cache=(
  ac_cv_file__dev_ptmx=yes ac_cv_file__dev_ptc=no
  ac_cv_buggy_getaddrinfo=no ac_cv_have_long_long_format=yes ac_cv_have_size_t_format=yes
  ac_cv_little_endian_double=yes ac_cv_big_endian_double=no ac_cv_mixed_endian_double=no
  ac_cv_x87_double_rounding=no ac_cv_tanh_preserves_zero_sign=yes
  ac_cv_pthread_is_default=yes ac_cv_pthread_system_supported=yes
  ac_cv_posix_semaphores_enabled=yes ac_cv_broken_sem_getvalue=no
  ac_cv_wchar_t_signed=yes ac_cv_rshift_extends_sign=yes ac_cv_broken_nice=no ac_cv_broken_poll=no
  ac_cv_working_tzset=yes ac_cv_computed_gotos=yes ac_cv_have_chflags=no ac_cv_have_lchflags=no
)

echo "cpython: configuring for $TRIPLET"
./configure -q --host="$TRIPLET" --build=x86_64-linux-gnu --prefix=/usr \
  --enable-shared --enable-unicode=ucs4 --enable-ipv6 --with-system-ffi --with-system-expat --without-ensurepip \
  CC="$TRIPLET-gcc --sysroot=$SYSROOT" CXX="$TRIPLET-g++ --sysroot=$SYSROOT" \
  AR="$TRIPLET-ar" RANLIB="$TRIPLET-ranlib" READELF="$TRIPLET-readelf" \
  PKG_CONFIG=/bin/false \
  "${cache[@]}" >"$WORK/configure.log" 2>&1 || { tail -n 30 "$WORK/configure.log"; fail "configure failed"; }

echo "cpython: building"
# ffi.h of a multiarch -dev package sits in the triplet's include folder.
make_vars=(LIBFFI_INCLUDEDIR="$SYSROOT/usr/include/$TRIPLET")
make -j"$(nproc)" "${make_vars[@]}" >"$WORK/make.log" 2>&1 || { tail -n 40 "$WORK/make.log"; fail "make failed"; }
rm -rf "$IMAGE" "$IMAGE.key"
make "${make_vars[@]}" install DESTDIR="$IMAGE" >"$WORK/install.log" 2>&1 ||
  { tail -n 40 "$WORK/install.log"; fail "make install failed"; }

# The modules the test suites and the stand-in host use must all be there.
# (setup.py cannot read OpenSSL 3's version number, so hashlib takes its
# own _md5, _sha* instead of _hashlib; _ssl builds all the same.)
left_out=$(sed -n '/Python build finished/,/^To find the necessary bits/p' "$WORK/make.log" | sed '1d;$d' | xargs)
echo "cpython: left out (the checks below name what is needed): ${left_out:-nothing}"
for module in _ctypes _md5 _sha _sha256 _sha512 _socket _ssl _struct _io _functools _collections itertools operator select \
              time datetime zlib binascii cStringIO fcntl math array _random _json pyexpat termios; do
  [ -e "$IMAGE/usr/lib/python2.7/lib-dynload/$module.so" ] ||
    grep -q "\"$module\"" Modules/config.c || fail "module $module was not built (see $WORK/make.log)"
done
# Nothing of the target needs the test suite of the standard library.
rm -rf "$IMAGE/usr/lib/python2.7/test" "$IMAGE/usr/lib/python2.7/"*/test "$IMAGE/usr/lib/python2.7/"*/tests
rm -rf "$WORK/build"
echo "$KEY" >"$IMAGE.key"
cp -a "$IMAGE/." "$SYSROOT/"
