# Included by the cross toolchain files right after project(DriverManager):
# once the whole project is read, the symbol check of every module it builds
# becomes part of the build (the build fails when a limit is crossed) and a
# test of its own.
if(NOT DRIVERMANAGER_CROSS_CHECK_SYMBOLS)
  return()
endif()

function(drivermanager_cross_checks)
  set(checker ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_symbols.py)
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
  set(command ${DRIVERMANAGER_HOST_PYTHON} ${checker} --objdump ${CMAKE_OBJDUMP}
    --glibc ${DRIVERMANAGER_CROSS_MAX_GLIBC} --glibcxx ${DRIVERMANAGER_CROSS_MAX_GLIBCXX}
    --cxxabi ${DRIVERMANAGER_CROSS_MAX_CXXABI} ${files})
  set(stamp ${CMAKE_BINARY_DIR}/cross-symbols.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${command}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${modules} ${checker}
    COMMENT "Checking the symbol versions the modules need"
    VERBATIM)
  add_custom_target(drivermanager_cross_symbols ALL DEPENDS ${stamp})
  add_test(NAME cross_symbols COMMAND ${command})
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL drivermanager_cross_checks)
