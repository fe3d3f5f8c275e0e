# SPDX-License-Identifier: MIT
# Files that name installed paths as a /usr install has them (/usr/bin/adshow,
# /usr/share/adshow/examples, /usr/share/doc/adshow), installed with those paths made to follow the
# prefix the install is made with (cmake --install --prefix, CPack), so a /usr/local install names
# /usr/local/bin/adshow. The files keep their /usr text in the source: a /usr install copies them
# unchanged.
#   adshow_install_prefixed(DESTINATION man/man1 FILES a.1 b.1 [GZIP])
# GZIP compresses each as Debian's policy asks (gzip -9n: the same bytes on every build), when gzip
# is there.

# Only the project's own programs are renamed: a /usr/bin/env in a unit file stays as it is.
function(_adshow_programs out)
  set(programs)
  foreach(dir ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tools)
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND programs ${t})
      endif()
    endforeach()
  endforeach()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

find_program(ADSHOW_GZIP gzip)

function(adshow_install_prefixed)
  cmake_parse_arguments(arg "GZIP" "DESTINATION" "FILES" ${ARGN})
  _adshow_programs(programs)
  set(gzip "")
  if(arg_GZIP AND ADSHOW_GZIP)
    set(gzip ${ADSHOW_GZIP})
  endif()
  set(dest "${arg_DESTINATION}")
  if(NOT IS_ABSOLUTE "${dest}")
    set(dest "\${CMAKE_INSTALL_PREFIX}/${dest}")
  endif()
  # Run at install time, with the prefix of that install; relative GNUInstallDirs folders are
  # taken under it, as GNUInstallDirs does.
  install(CODE "
    set(_BIN \"${CMAKE_INSTALL_BINDIR}\")
    set(_DATA \"${CMAKE_INSTALL_DATADIR}\")
    set(_DOC \"${CMAKE_INSTALL_DOCDIR}\")
    foreach(_v _BIN _DATA _DOC)
      if(NOT IS_ABSOLUTE \"\${\${_v}}\")
        set(\${_v} \"\${CMAKE_INSTALL_PREFIX}/\${\${_v}}\")
      endif()
    endforeach()
    set(_stage \"${CMAKE_CURRENT_BINARY_DIR}/prefixed/${arg_DESTINATION}\")
    file(MAKE_DIRECTORY \"\${_stage}\")
    set(_files \"${arg_FILES}\")
    foreach(_src IN LISTS _files)
      get_filename_component(_name \"\${_src}\" NAME)
      file(READ \"\${_src}\" _text)
      string(REPLACE /usr/share/doc/adshow \"\${_DOC}\" _text \"\${_text}\")
      string(REPLACE /usr/share/adshow \"\${_DATA}/adshow\" _text \"\${_text}\")
      foreach(_p ${programs})
        string(REPLACE /usr/bin/\${_p} \"\${_BIN}/\${_p}\" _text \"\${_text}\")
      endforeach()
      set(_out \"\${_stage}/\${_name}\")
      file(WRITE \"\${_out}\" \"\${_text}\")
      if(NOT \"${gzip}\" STREQUAL \"\")
        execute_process(COMMAND \"${gzip}\" -9nf \"\${_out}\" RESULT_VARIABLE _rc)
        if(NOT _rc EQUAL 0)
          message(FATAL_ERROR \"gzip \${_out} failed\")
        endif()
        set(_out \"\${_out}.gz\")
      endif()
      file(INSTALL DESTINATION \"${dest}\" TYPE FILE FILES \"\${_out}\")
    endforeach()
  ")
endfunction()
