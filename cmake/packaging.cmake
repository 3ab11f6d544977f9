# Packaging: the settings every package shares, then one kind of package
# for the kind of build, then its test.
#   dynamically linked Linux   the Debian package (packaging-deb.cmake)
#   VELK_STATIC                velk-miner-<version>-linux-<arch>.tar.gz
#                              (packaging-static.cmake)
#   Windows                    velk-miner-<version>-windows-x86_64.zip
#                              (packaging-windows.cmake)
# `cmake --build <dir> --target package` makes it; each kind's test
# (tests/packaging) makes it again with cpack and checks what it holds.

set(VELK_PACKAGE_CONTACT "velk-miner maintainers <maintainers@users.noreply.c-seed-7edb3b12.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME velk-miner)
# The same PROJECT_VERSION that support/version.h.in gives the program.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "velk-miner")
set(CPACK_PACKAGE_CONTACT "${VELK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CPU miner for SHA-256d proof-of-work chains (Stratum v1)")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

# velk_packaging_test(NAME MODULE [VAR=VALUE...]): tests/packaging/MODULE.py
# as the test packaging.NAME, with what every such test is told about the
# build and the extra environment given. A Windows build's test runs its
# programs under the Wine server that the tests share: the fixture is
# named, not looked up, so it does not matter where it is defined.
function(velk_packaging_test name module)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set(env VELK_SOURCE_DIR=${PROJECT_SOURCE_DIR} VELK_BUILD_DIR=${PROJECT_BINARY_DIR}
          VELK_CPACK=${CMAKE_CPACK_COMMAND} VELK_VERSION=${PROJECT_VERSION}
          VELK_EMULATOR=${emulator} VELK_OBJDUMP=${CMAKE_OBJDUMP} VELK_READELF=${CMAKE_READELF}
          VELK_NM=${CMAKE_NM} VELK_SYSTEM_PROCESSOR=${CMAKE_SYSTEM_PROCESSOR} VELK_HARDEN=${VELK_HARDEN}
          PYTHONDONTWRITEBYTECODE=1 ${ARGN})
  add_test(NAME packaging.${name}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v ${module}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/packaging)
  set_tests_properties(packaging.${name} PROPERTIES TIMEOUT 300 LABELS packaging ENVIRONMENT "${env}")
  if(VELK_WINEPREFIX)
    set_tests_properties(packaging.${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# velk_install_notices(COMPONENT DEBIAN_PACKAGE:NAME...): for a package
# whose programs hold static copies of libraries, THIRD-PARTY.txt and each
# library's copyright file as Debian ships it (/usr/share/doc/PACKAGE/
# copyright, installed as licenses/NAME.txt), with the common licences those
# files name. A build machine without one of them stops at configure time
# rather than make a package without its notices.
function(velk_install_notices component)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/THIRD-PARTY.txt DESTINATION . COMPONENT ${component})
  foreach(entry IN LISTS ARGN)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 debian_package)
    list(GET parts 1 name)
    set(copyright /usr/share/doc/${debian_package}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "${copyright} is missing: install ${debian_package} (scripts/bootstrap)")
    endif()
    install(FILES ${copyright} DESTINATION licenses RENAME ${name}.txt COMPONENT ${component})
  endforeach()
  foreach(licence Apache-2.0 GPL-2 GPL-3 LGPL-2.1 LGPL-3)
    set(text /usr/share/common-licenses/${licence})
    if(NOT EXISTS ${text})
      message(FATAL_ERROR "${text} is missing (Debian's base-files holds it)")
    endif()
    install(FILES ${text} DESTINATION licenses RENAME ${licence}.txt COMPONENT ${component})
  endforeach()
endfunction()

if(VELK_BUILD_TESTS OR VELK_STATIC)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-windows.cmake)
elseif(VELK_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-static.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-deb.cmake)
endif()
include(CPack)
