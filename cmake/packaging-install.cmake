# Install-time half of packaging.cmake, run by `cmake --install` and by cpack.
# The service unit and its start script hold absolute paths, and those are
# only known once the install prefix is (cpack installs with prefix /usr).
# Set by the caller: VELK_PKG_SOURCE_DIR, VELK_PKG_BINARY_DIR,
# VELK_DEFAULT_POOL, VELK_GZIP.

set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
# Files under /usr read their settings from /etc, as GNUInstallDirs would
# place them; any other prefix keeps its own etc.
if(prefix STREQUAL "/usr" OR prefix STREQUAL "")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()

set(VELK_MINER_PROGRAM "${prefix}/bin/velk-miner")
set(VELK_START_PROGRAM "${prefix}/libexec/velk-miner/velk-miner-start")
set(VELK_ENVIRONMENT_FILE "${sysconfdir}/default/velk-miner")

set(out "${VELK_PKG_BINARY_DIR}/install")
file(MAKE_DIRECTORY "${out}")
configure_file("${VELK_PKG_SOURCE_DIR}/velk-miner.service.in" "${out}/velk-miner.service" @ONLY)
configure_file("${VELK_PKG_SOURCE_DIR}/velk-miner-start.in" "${out}/velk-miner-start" @ONLY)
configure_file("${VELK_PKG_SOURCE_DIR}/velk-miner.default.in" "${out}/velk-miner.default" @ONLY)

# -n keeps the name and time stamp out, so equal pages give equal packages.
execute_process(COMMAND "${VELK_GZIP}" -9 -n -c "${VELK_PKG_SOURCE_DIR}/velk-miner.1"
                OUTPUT_FILE "${out}/velk-miner.1.gz"
                RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of the man page failed: ${gzip_status}")
endif()

file(INSTALL DESTINATION "${prefix}/libexec/velk-miner" TYPE PROGRAM
     FILES "${out}/velk-miner-start")
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
     FILES "${out}/velk-miner.service")
file(INSTALL DESTINATION "${sysconfdir}/default" TYPE FILE
     RENAME velk-miner FILES "${out}/velk-miner.default")
file(INSTALL DESTINATION "${prefix}/share/man/man1" TYPE FILE
     FILES "${out}/velk-miner.1.gz")
