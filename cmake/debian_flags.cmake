# SPDX-License-Identifier: MIT
# Debian's build flags as a package build gets them (dpkg-buildflags; hardening=+all unless
# DEB_BUILD_MAINT_OPTIONS says otherwise: fortified functions, stack protector, relro, bind-now),
# as the starting flags of a first configure. Included before project(), so that CMake takes them
# as its own; flags already given (CFLAGS, CXXFLAGS, LDFLAGS or -DCMAKE_<LANG>_FLAGS) are kept.
find_program(ADSHOW_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT ADSHOW_DPKG_BUILDFLAGS)
  return()
endif()
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(_maint "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(_maint "hardening=+all")
endif()

function(_adshow_buildflags name out)
  # From the source folder: its -ffile-prefix-map maps this tree to ".", as in a package build.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${_maint}"
                          ${ADSHOW_DPKG_BUILDFLAGS} --get ${name}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(flags "")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

_adshow_buildflags(CPPFLAGS cppflags)
foreach(lang_env C:CFLAGS CXX:CXXFLAGS)
  string(REPLACE ":" ";" pair ${lang_env})
  list(GET pair 0 lang)
  list(GET pair 1 env)
  if(NOT DEFINED CACHE{CMAKE_${lang}_FLAGS} AND NOT DEFINED ENV{${env}})
    _adshow_buildflags(${env} flags)
    string(STRIP "${cppflags} ${flags}" flags)
    set(CMAKE_${lang}_FLAGS "${flags}" CACHE STRING "Flags used by the ${lang} compiler (dpkg-buildflags)")
  endif()
endforeach()
if(NOT DEFINED ENV{LDFLAGS})
  _adshow_buildflags(LDFLAGS ldflags)
  foreach(kind EXE SHARED MODULE)
    if(NOT DEFINED CACHE{CMAKE_${kind}_LINKER_FLAGS})
      set(CMAKE_${kind}_LINKER_FLAGS "${ldflags}" CACHE STRING "Linker flags (dpkg-buildflags)")
    endif()
  endforeach()
endif()
