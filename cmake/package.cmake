# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in the build folder makes adshow_<version>_<arch>.deb.
set(ADSHOW_PACKAGE_MAINTAINER "The adshow authors <adshow@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME adshow)
set(CPACK_PACKAGE_VENDOR "the adshow authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ANSI advertisement door for bulletin board systems")
# The long description (the summary line is added by CPack), "." between paragraphs.
file(READ ${CMAKE_SOURCE_DIR}/packaging/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_CONTACT "${ADSHOW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ADSHOW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adpreview's pictures read the VGA font of either package at run time.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "console-data | kbd")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
