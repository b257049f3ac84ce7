# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on: full
# RELRO with immediate binding, fortified libc calls, stack protector and format checks. Only these
# flags are taken; optimisation and debug information stay with the build type. The sanitizer build
# goes without them, since AddressSanitizer replaces the functions that fortify checks.
option(TESSA_HARDENING "Build with dpkg-buildflags' hardening flags" ON)
if(NOT TESSA_HARDENING OR TESSA_SANITIZE)
  return()
endif()
find_program(TESSA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TESSA_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found (dpkg-dev): building without Debian's hardening flags")
  return()
endif()

function(tessa_buildflags kind out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${TESSA_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(kept)
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE=")
      # Fortify needs an optimised build; without one the C library warns on every file.
      list(APPEND kept "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    elseif(flag MATCHES "^(-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format-security|-Wl,-z,)")
      list(APPEND kept "${flag}")
    endif()
  endforeach()
  set(${out_var} "${kept}" PARENT_SCOPE)
endfunction()

tessa_buildflags(CPPFLAGS tessa_cppflags)
tessa_buildflags(CXXFLAGS tessa_cxxflags)
tessa_buildflags(LDFLAGS tessa_ldflags)
add_compile_options(${tessa_cppflags} ${tessa_cxxflags})
add_link_options(${tessa_ldflags})
list(JOIN tessa_cxxflags " " shown)
list(JOIN tessa_ldflags " " linked)
message(STATUS "Hardening: -D_FORTIFY_SOURCE (optimised builds) ${shown} ${linked}")
