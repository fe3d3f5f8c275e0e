# SPDX-License-Identifier: MIT
# The documents and the ready door folder.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for the licence as "copyright" and the history as "changelog.gz" beside it.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
find_program(ADSHOW_GZIP gzip)
if(ADSHOW_GZIP)
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
                     COMMAND ${ADSHOW_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog}
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
  add_custom_target(changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# The whole folder, whatever is added to it; the art's generator is a source, not part of a door.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/adshow/examples
        PATTERN make_art.py EXCLUDE
        PATTERN __pycache__ EXCLUDE)
