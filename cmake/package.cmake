# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in the build folder makes adshow_<version>_<arch>.deb.
set(ADSHOW_PACKAGE_MAINTAINER "The adshow authors <adshow@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME adshow)
set(CPACK_PACKAGE_VENDOR "the adshow authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ANSI advertisement door for bulletin board systems")
set(CPACK_PACKAGE_DESCRIPTION
    "adshow is a BBS door: a board starts it when a caller picks it. It reads who the caller is\n"
    "from a drop file (DOOR.SYS, DORINFOn.DEF, DOOR32.SYS) or runs locally for the sysop, shows\n"
    "a credits screen, a menu of up to 25 ANSI art ads and a thanks screen, and mirrors\n"
    "everything on the sysop's screen with a status bar, a time limit and a sysop chat.\n"
    "The caller may be on standard input/output, a socket, a connect-back port or a serial line.\n"
    ".\n"
    "Also included: adsetup, which writes the door's AD.CFG; admon, which shows a running\n"
    "door's local screen and opens a chat from any terminal; adpreview, which draws an ad\n"
    "as the door's emulator does.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${ADSHOW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ADSHOW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
