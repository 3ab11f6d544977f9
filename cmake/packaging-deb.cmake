# Installation beyond the program itself (man page, service unit, its
# settings file and start script, documentation and the copyright file), the
# Debian package built by `cpack -G DEB`, and the test that builds and
# inspects that package.
# The program's own install rule lives with its target in cmd/velkcpu.
# A Windows build is packaged as a zip instead (packaging-windows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-windows.cmake)
  return()
endif()

find_program(VELK_GZIP gzip REQUIRED)

install(TARGETS velk-bench RUNTIME DESTINATION bin)

install(CODE "
  set(VELK_PKG_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/packaging\")
  set(VELK_PKG_BINARY_DIR \"${PROJECT_BINARY_DIR}/packaging\")
  set(VELK_DEFAULT_POOL \"${VELK_DEFAULT_POOL}\")
  set(VELK_GZIP \"${VELK_GZIP}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/packaging-install.cmake\")
")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/performance.md
        DESTINATION share/doc/velk-miner)

# The copyright file, in Debian's machine-readable format, with the holder
# and the terms taken from LICENSE, which stays the one copy of the licence.
# It says nothing about the machine, so every architecture's package gets
# the same file.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE velk_license)
if(NOT velk_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the terms")
endif()
set(VELK_COPYRIGHT "${CMAKE_MATCH_1}")
# Each line of the terms indented by one space, an empty line written " .".
string(REPLACE "\n\n" "\n.\n" velk_terms "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " velk_terms " ${velk_terms}")
set(VELK_LICENSE_TERMS "${velk_terms}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION share/doc/velk-miner)

# The Debian package. cpack installs into a staging tree with prefix /usr,
# so the settings file lands in /etc/default and the unit in
# /usr/lib/systemd/system.
set(VELK_PACKAGE_CONTACT "velk-miner maintainers <maintainers@users.noreply.c-seed-7edb3b12.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME velk-miner)
# The same PROJECT_VERSION that support/version.h.in gives the program.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "velk-miner")
set(CPACK_PACKAGE_CONTACT "${VELK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CPU miner for SHA-256d proof-of-work chains (Stratum v1)")
set(CPACK_PACKAGE_DESCRIPTION
"velk-miner connects to one mining pool over Stratum v1, searches the nonce
space of the pool's jobs on a configurable number of CPU threads, submits
every share, logs its hash rate every 15 seconds and reconnects on its own.
The package includes a hardened systemd service, velk-miner.service, set up
through /etc/default/velk-miner.")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

find_program(VELK_DPKG_DEB dpkg-deb)
if(VELK_DPKG_DEB)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps: the libraries the binaries really link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)

if(VELK_BUILD_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # A cross build's programs run under the emulator (see the toolchain file).
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _velk_emulator)
  add_test(NAME packaging.deb
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_packaging
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/packaging)
  set_tests_properties(packaging.deb PROPERTIES
    TIMEOUT 300
    LABELS packaging
    ENVIRONMENT "VELK_MINER=$<TARGET_FILE:velk-miner>;VELK_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELK_BUILD_DIR=${PROJECT_BINARY_DIR};VELK_CPACK=${CMAKE_CPACK_COMMAND};VELK_VERSION=${PROJECT_VERSION};VELK_DEFAULT_POOL=${VELK_DEFAULT_POOL};VELK_EMULATOR=${_velk_emulator};PYTHONDONTWRITEBYTECODE=1")
endif()
