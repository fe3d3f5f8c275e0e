# SPDX-License-Identifier: MIT
# The documents and the ready door folder.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for the licence of a package under this name.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The whole folder, whatever is added to it; the art's generator is a source, not part of a door.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/adshow/examples
        PATTERN make_art.py EXCLUDE
        PATTERN __pycache__ EXCLUDE)
