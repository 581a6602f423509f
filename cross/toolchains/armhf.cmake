# Cross build for the ARMv7 hard-float boxes (Debian's arm-linux-gnueabihf
# compiler: armv7-a, VFPv3-D16, Thumb-2, hard-float calling convention).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cross/toolchains/armhf.cmake -DDRIVERMANAGER_CROSS_SYSROOT=... 
# cross/run.sh armhf does all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DRIVERMANAGER_CROSS_TRIPLET arm-linux-gnueabihf)
set(DRIVERMANAGER_CROSS_QEMU qemu-arm-static)
# The compiler's defaults, named so that a build for other cores can change them.
set(DRIVERMANAGER_CROSS_ARCH_FLAGS "-march=armv7-a+fp -mfloat-abi=hard -mthumb" CACHE STRING
    "Target code generation flags of the armhf build")
# The feeds' name for ARMv7 hard-float with VFP, which this build fits.
set(DRIVERMANAGER_PACKAGE_ARCH armv7ahf-vfp CACHE STRING "Package architecture of the armhf boxes")
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
