# SPDX-License-Identifier: MIT
# The documents and the ready door folder.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for the licence as "copyright" and the history as "changelog.gz" beside it.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
adshow_install_prefixed(DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES ${CMAKE_SOURCE_DIR}/packaging/changelog GZIP)
# The whole folder, whatever is added to it; the art's generator is a source, not part of a door.
# The unit files name the programs' paths, which follow the install prefix.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/adshow/examples
        PATTERN make_art.py EXCLUDE
        PATTERN __pycache__ EXCLUDE
        PATTERN systemd EXCLUDE)
file(GLOB UNIT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/systemd/*)
adshow_install_prefixed(DESTINATION ${CMAKE_INSTALL_DATADIR}/adshow/examples/systemd FILES ${UNIT_FILES})
