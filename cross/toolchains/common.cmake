# Shared by the cross toolchain files, which set DRIVERMANAGER_CROSS_TRIPLET,
# DRIVERMANAGER_CROSS_QEMU and DRIVERMANAGER_CROSS_ARCH_FLAGS first. The
# module is compiled and linked against the cross compiler's own C library
# and libstdc++ (dynamically: a static libstdc++ of this compiler needs
# glibc 2.34); the sysroot (DRIVERMANAGER_CROSS_SYSROOT, made by
# cross/sysroot.sh) gives Python's headers and the emulated interpreter that
# runs the tests.
set(CMAKE_C_COMPILER ${DRIVERMANAGER_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DRIVERMANAGER_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  DRIVERMANAGER_CROSS_TRIPLET DRIVERMANAGER_CROSS_ARCH_FLAGS DRIVERMANAGER_CROSS_SYSROOT)
# Test programs of ours run under qemu on the cross compiler's own C library
# (the module's suites run on the sysroot's interpreter instead): a test
# program may need newer symbols than the module may.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${DRIVERMANAGER_CROSS_QEMU} -L /usr/${DRIVERMANAGER_CROSS_TRIPLET})

set(CMAKE_CXX_FLAGS_INIT "${DRIVERMANAGER_CROSS_ARCH_FLAGS}")
# GCC 12's allocator calls std::__throw_bad_array_new_length (GLIBCXX_3.4.29,
# GCC 11) where it cannot prove a size fits, e.g. in every std::vector copy;
# the boxes' libstdc++ is GCC 6's. That exception is a std::bad_alloc, so
# throwing the base class instead keeps every handler's behaviour.
string(APPEND CMAKE_CXX_FLAGS_INIT " -D__throw_bad_array_new_length=__throw_bad_alloc")
if(DRIVERMANAGER_CROSS_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DRIVERMANAGER_CROSS_SYSROOT})
  # Debian's pyconfig.h includes <TRIPLET/python2.7/pyconfig.h>; searched
  # last, so the compiler's own C headers still come first.
  string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter ${DRIVERMANAGER_CROSS_SYSROOT}/usr/include")
endif()

# Neither sanitizers nor the machine's debug interpreter exist for the target.
set(DRIVERMANAGER_SANITIZERS OFF CACHE BOOL "Also build the module with AddressSanitizer and UBSan")
set(DRIVERMANAGER_DEBUG_PYTHON "" CACHE FILEPATH "Debug build of the Python 2.7 interpreter (none for the target)")

# The check that the module asks the boxes' libraries for nothing too new:
# a build step and a test, added once the project has its targets.
option(DRIVERMANAGER_CROSS_CHECK_SYMBOLS "Fail the cross build when the module needs too new a symbol version" ON)
set(DRIVERMANAGER_CROSS_MAX_GLIBC 2.17 CACHE STRING "Newest GLIBC_ symbol version the module may need")
set(DRIVERMANAGER_CROSS_MAX_GLIBCXX 3.4.22 CACHE STRING "Newest GLIBCXX_ symbol version the module may need (GCC 6)")
set(DRIVERMANAGER_CROSS_MAX_CXXABI 1.3.10 CACHE STRING "Newest CXXABI_ symbol version the module may need (GCC 6)")
set(CMAKE_PROJECT_DriverManager_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../checks.cmake)
