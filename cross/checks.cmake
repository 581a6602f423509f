# Included by the cross toolchain files right after project(DriverManager):
# once the whole project is read, the checks of every module it builds
# become part of the build (the build fails when one fails) and tests of
# their own: the symbol versions, and on mipsel the instruction set.
if(NOT DRIVERMANAGER_CROSS_CHECK_SYMBOLS AND NOT DRIVERMANAGER_CROSS_CHECK_MIPS32)
  return()
endif()

# A check run on the modules (the caller's `modules`, files in the arguments):
# a build step (`target`, stamped) and the test `name`.
function(drivermanager_cross_check name target comment checker)
  set(stamp ${CMAKE_BINARY_DIR}/${name}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${DRIVERMANAGER_HOST_PYTHON} ${checker} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${modules} ${checker}
    COMMENT "${comment}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
  add_test(NAME ${name} COMMAND ${DRIVERMANAGER_HOST_PYTHON} ${checker} ${ARGN})
endfunction()

function(drivermanager_cross_checks)
  get_property(plugin_targets DIRECTORY ${CMAKE_SOURCE_DIR}/plugin PROPERTY BUILDSYSTEM_TARGETS)
  set(modules)
  set(files)
  foreach(target IN LISTS plugin_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      list(APPEND modules ${target})
      list(APPEND files $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  if(NOT modules)
    message(FATAL_ERROR "cross: no module targets in plugin/ to check")
  endif()
  if(DRIVERMANAGER_CROSS_CHECK_SYMBOLS)
    drivermanager_cross_check(cross_symbols drivermanager_cross_symbols "Checking the symbol versions the modules need"
      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_symbols.py --objdump ${CMAKE_OBJDUMP}
      --glibc ${DRIVERMANAGER_CROSS_MAX_GLIBC} --glibcxx ${DRIVERMANAGER_CROSS_MAX_GLIBCXX}
      --cxxabi ${DRIVERMANAGER_CROSS_MAX_CXXABI} ${files})
  endif()
  if(DRIVERMANAGER_CROSS_CHECK_MIPS32)
    set(checker ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_mips32.py)
    drivermanager_cross_check(cross_mips32 drivermanager_cross_mips32 "Checking the modules for MIPS32 release 2 instructions"
      ${checker} --objdump ${CMAKE_OBJDUMP} ${files})
    # The check itself: code built for release 2 must fail it, naming the instruction and the function.
    # Compiled apart from the module's flags: their -march=mips32 overridden
    # by a second -march is what the assembler would remark on.
    set(fixture_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fixtures/release2.cpp)
    set(fixture ${CMAKE_CURRENT_BINARY_DIR}/release2_fixture.o)
    add_custom_command(OUTPUT ${fixture}
      COMMAND ${CMAKE_CXX_COMPILER} -O2 -march=mips32r2 -c ${fixture_source} -o ${fixture}
      DEPENDS ${fixture_source}
      VERBATIM)
    add_custom_target(drivermanager_release2_fixture ALL DEPENDS ${fixture})
    add_test(NAME cross_mips32_finds_release2
      COMMAND ${DRIVERMANAGER_HOST_PYTHON} ${checker} --objdump ${CMAKE_OBJDUMP} ${fixture})
    set_tests_properties(cross_mips32_finds_release2 PROPERTIES
      PASS_REGULAR_EXPRESSION "seb [^\n]* in signExtendByte is a MIPS32 release 2.*wsbh [^\n]* in swapBytes.*ror [^\n]* in swapBytes")
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL drivermanager_cross_checks)
