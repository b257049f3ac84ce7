# Run by CPack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS): the Depends line is
# what dpkg-shlibdeps finds the staged programs linked against, plus the packages named in
# CPACK_TESSA_RUNTIME_DEPENDS for what Qt loads at run time. A package named both ways is listed
# once, in dpkg-shlibdeps' versioned form; CPack's own shlibdeps step would list it twice.
find_program(TESSA_SHLIBDEPS dpkg-shlibdeps REQUIRED)
file(GLOB binaries "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
if(NOT binaries)
  message(FATAL_ERROR "no program staged below ${CPACK_TEMPORARY_DIRECTORY}")
endif()
# dpkg-shlibdeps insists on a debian/control in its working folder; it is kept out of the staging
# folder, which is the package's content.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND ${TESSA_SHLIBDEPS} -O ${binaries}
                WORKING_DIRECTORY "${work}"
                OUTPUT_VARIABLE shlibs RESULT_VARIABLE result ERROR_VARIABLE errors
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" shlibs "${shlibs}")
string(REPLACE ", " ";" depends "${shlibs}")

set(names)
foreach(entry IN LISTS depends)
  string(REGEX MATCH "^[^ (]+" name "${entry}")
  list(APPEND names "${name}")
endforeach()
foreach(entry IN LISTS CPACK_TESSA_RUNTIME_DEPENDS)
  string(REGEX MATCH "^[^ (]+" name "${entry}")
  # list(FIND), not IN_LIST: CPack runs this without the project's policy settings.
  list(FIND names "${name}" index)
  if(index EQUAL -1)
    list(APPEND depends "${entry}")
    list(APPEND names "${name}")
  endif()
endforeach()
list(SORT depends)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
