# Compiles one translation catalogue with msgfmt's checks (format
# conversions, line ends, the header): a broken catalogue stops the build,
# naming the catalogue and what is wrong.
#   cmake -DMSGFMT=msgfmt -DPO=de.po -DMO=.../DriverManager.mo -P compile.cmake
file(READ ${PO} catalogue)
# The module joins the texts with the box's byte strings, which are UTF-8.
if(NOT catalogue MATCHES "\"Content-Type: text/plain; charset=UTF-8\\\\n\"")
  message(FATAL_ERROR "The translation catalogue ${PO} is broken: its header must say charset=UTF-8")
endif()
get_filename_component(folder ${MO} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${MSGFMT} --check --output-file=${MO}.new ${PO}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${MO}.new)
  message(FATAL_ERROR "The translation catalogue ${PO} is broken; msgfmt --check found:\n${errors}")
endif()
file(RENAME ${MO}.new ${MO})
