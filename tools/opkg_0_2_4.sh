# Sourced by tools/opkg_peers.sh and box/guest_opkg.sh, which build opkg
# 0.2.4 for this machine and for the box: its release made to build with
# today's autotools, and the configuration both give it.

# prepare_opkg_0_2_4 SOURCE: its build files made anew, without the macro
# folder today's autoconf refuses to take first.
prepare_opkg_0_2_4() {
  sed -i '/^AC_CONFIG_MACRO_DIR(\[shave\])$/d' "$1/configure.ac"
  sed -i 's/^ACLOCAL_AMFLAGS = -I shave -I m4$/ACLOCAL_AMFLAGS = -I m4 -I shave/' "$1/Makefile.am"
  (cd "$1" && autoreconf -fi)
}

# No network, signature or TLS code (the tests' feeds are local), libopkg
# linked in.
OPKG_0_2_4_CONFIGURE=(--disable-curl --disable-gpg --disable-openssl --disable-shave --disable-shared
                      --enable-sha256)
