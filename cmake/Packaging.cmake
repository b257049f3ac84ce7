# The Debian package: cmake --build build --target package
#
# Made by CPack from the same install rules as `cmake --install`, so the package holds exactly what
# a hand installation does, from the build that the tests ran on.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bravik-lab-tessa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Bravik)
# Set in packaging/; the default again for a build that configures without that folder.
if(NOT TESSA_PACKAGE_MAINTAINER)
  set(TESSA_PACKAGE_MAINTAINER "Bravik <tessa@example.org>")
endif()
set(CPACK_PACKAGE_CONTACT "${TESSA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion program of the Бравик Duz USB microscope")
set(CPACK_PACKAGE_DESCRIPTION
    "Live image of the microscope with zoom, rotation and full screen, PNG\n\
photographs, silent MP4 video, distances and circle diameters measured on a\n\
frozen frame after a calibration of the objectives against a stage\n\
micrometer, the camera's image controls, a reverse image search of the\n\
current frame, a connection guide and an offline manual.\n\
The interface is in Russian.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Debug information stays in the build tree; the package carries the stripped program.
set(CPACK_STRIP_FILES ON)

# The libraries the program links come from dpkg-shlibdeps (cmake/PackageDepends.cmake). What Qt
# loads at run time does not show up there, so it is named here: the FFmpeg camera and media back
# end (the only one that lists V4L2 cameras) and the SVG image plugin that the style sheets'
# pictures go through. On Debian 12 both are shipped inside the library packages; naming them
# keeps them if the program ever stops linking those libraries directly.
set(CPACK_TESSA_RUNTIME_DEPENDS libqt6multimedia6 libqt6svg6)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake)
# Qt's own dialog texts in Russian, the font the style sheets fall back to, the browser and file
# manager hand-over, and the certificates the HTTPS image search checks its server against.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, fonts-dejavu-core, xdg-utils, ca-certificates")

include(CPack)
