# tessa_add_test(NAME <name> SOURCES <files...> LIBS <targets...> LABEL unit|gui|e2e
#                [VM_OPTIONS <launcher options...>] [TIMEOUT <seconds>])
#
# unit: no window system at all (QT_QPA_PLATFORM=minimal keeps QGuiApplication happy).
# gui:  widgets on the offscreen platform.
# e2e:  a real X server under xvfb-run, with the virtual microscope's launcher around the test.
# Every test runs with its own HOME and XDG folders below the build tree, so no test can touch
# the real user's settings, pictures or calibrations.
function(tessa_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;VM_OPTIONS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)

  set(home ${CMAKE_CURRENT_BINARY_DIR}/home-${T_NAME})
  set(env
    "HOME=${home}"
    "XDG_CONFIG_HOME=${home}/.config"
    "XDG_DATA_HOME=${home}/.local/share"
    "XDG_CACHE_HOME=${home}/.cache"
    "XDG_PICTURES_DIR=${home}/Pictures"
    "TESSA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "TESSA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(TARGET virtual_microscope)
    list(APPEND env "VIRTUAL_MICROSCOPE_LIB=$<TARGET_FILE:virtual_microscope>")
  endif()
  if(T_LABEL STREQUAL "unit")
    list(APPEND env "QT_QPA_PLATFORM=minimal")
  elseif(T_LABEL STREQUAL "gui")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()

  if(T_LABEL STREQUAL "e2e")
    set(cmd xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp"
        ${PROJECT_SOURCE_DIR}/tools/virtual-microscope/run ${T_VM_OPTIONS} --
        $<TARGET_FILE:${T_NAME}>)
  else()
    set(cmd $<TARGET_FILE:${T_NAME}>)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${cmd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${env}"
                       TIMEOUT ${T_TIMEOUT})
  file(MAKE_DIRECTORY ${home})
endfunction()
