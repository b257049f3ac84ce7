# The package's /usr/share/doc files, made at build time (cmake -P):
#   copyright     the project's .reuse/dep5 with the licence paragraph after it, so the package
#                 states exactly what the source tree does
#   changelog.gz  the metainfo's release notes in Debian changelog form, newest first as there;
#                 the software centre's notes stay the only place they are written
# Inputs: DEP5, LICENSE_PARAGRAPH, METAINFO, PACKAGE, MAINTAINER, GZIP, OUT (a folder).
foreach(var DEP5 LICENSE_PARAGRAPH METAINFO PACKAGE MAINTAINER GZIP OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "debian_docs.cmake needs -D${var}=")
  endif()
endforeach()
file(MAKE_DIRECTORY "${OUT}")

file(READ "${DEP5}" dep5)
file(READ "${LICENSE_PARAGRAPH}" paragraph)
file(WRITE "${OUT}/copyright" "${dep5}\n${paragraph}")

# Appends "  * TEXT" to the variable named by out_var, wrapped below 80 columns with the
# continuation lines under the text, as dch writes them.
function(tessa_changelog_item text out_var)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  string(REPLACE " " ";" words "${text}")
  set(result "${${out_var}}")
  set(line "  *")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 78 AND NOT line STREQUAL "  *" AND NOT line STREQUAL "   ")
      string(APPEND result "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(APPEND result "${line}\n")
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

function(tessa_unescape text out_var)
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&quot;" "\"" text "${text}")
  string(REPLACE "&apos;" "'" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${METAINFO}" metainfo)
string(REGEX MATCHALL "<release [^>]*>.*</release>" blocks "${metainfo}")
# One match spans all releases (CMake's regex is greedy); split it at each release's end.
string(REPLACE "</release>" "</release>;" blocks "${blocks}")
set(changelog "")
foreach(block IN LISTS blocks)
  if(NOT block MATCHES "<release [^>]*version=\"([^\"]+)\"[^>]*date=\"([0-9-]+)\"")
    continue()
  endif()
  set(version "${CMAKE_MATCH_1}")
  set(date "${CMAKE_MATCH_2}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${date} 00:00"
                  OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "release ${version}: cannot read the date ${date}")
  endif()
  # The untranslated notes only: a Debian changelog is in English.
  string(REGEX MATCHALL "<(p|li)>[^<]*</(p|li)>" items "${block}")
  if(NOT items)
    message(FATAL_ERROR "release ${version} has no notes in English")
  endif()
  string(APPEND changelog "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^<(p|li)>(.*)</(p|li)>$" "\\2" text "${item}")
    tessa_unescape("${text}" text)
    tessa_changelog_item("${text}" changelog)
  endforeach()
  string(APPEND changelog "\n -- ${MAINTAINER}  ${stamp}\n\n")
endforeach()
if(changelog STREQUAL "")
  message(FATAL_ERROR "${METAINFO} lists no release")
endif()
string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}")
file(WRITE "${OUT}/changelog" "${changelog}")
# Without a name or time stamp in the header (-n), so the package does not change when nothing in
# it did.
execute_process(COMMAND "${GZIP}" -9nf "${OUT}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUT}/changelog")
endif()
