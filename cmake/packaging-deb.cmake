# Installation beyond the program itself (man page, service unit, its
# settings file and start script, documentation and the copyright file) and
# the Debian package built by `cpack -G DEB`. Included by packaging.cmake
# for a dynamically linked Linux build. The program's own install rule lives
# with its target.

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
              ${PROJECT_SOURCE_DIR}/docs/performance.svg
              ${PROJECT_SOURCE_DIR}/docs/performance-record.md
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
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION
"velk-miner connects to one mining pool over Stratum v1, searches the nonce
space of the pool's jobs on a configurable number of CPU threads, submits
every share, logs its hash rate every 15 seconds and reconnects on its own.
The package includes a hardened systemd service, velk-miner.service, set up
through /etc/default/velk-miner.")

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

if(VELK_BUILD_TESTS)
  velk_packaging_test(deb test_packaging VELK_MINER=$<TARGET_FILE:velk-miner>
                      VELK_DEFAULT_POOL=${VELK_DEFAULT_POOL})
endif()
