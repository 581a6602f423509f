# Cross build for the 32-bit little-endian MIPS boxes (Debian's
# mipsel-linux-gnu compiler: o32, hard-float, FPXX), for plain MIPS32: the
# older boxes' cores lack the instructions of release 2.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cross/toolchains/mipsel.cmake -DDRIVERMANAGER_CROSS_SYSROOT=...
# cross/run.sh mipsel does all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(DRIVERMANAGER_CROSS_TRIPLET mipsel-linux-gnu)
set(DRIVERMANAGER_CROSS_QEMU qemu-mipsel-static)
# The compiler's defaults but the ISA, named so that a build for other cores can change them.
set(DRIVERMANAGER_CROSS_ARCH_FLAGS "-march=mips32 -mabi=32 -mhard-float -mfpxx" CACHE STRING
    "Target code generation flags of the mipsel build")
# The feeds' name for MIPS32 little-endian.
set(DRIVERMANAGER_PACKAGE_ARCH mips32el CACHE STRING "Package architecture of the mipsel boxes")
option(DRIVERMANAGER_CROSS_CHECK_MIPS32 "Fail the build when a module holds a MIPS32 release 2 instruction" ON)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
