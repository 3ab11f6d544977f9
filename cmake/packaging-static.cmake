# The static Linux package: velk-miner-<version>-linux-<arch>.tar.gz
# (x86_64, arm64 or armhf), made by `cpack -G TGZ`, holding one folder of that name
# with velk-miner, velk-bench, the README, the licence, the man page and the
# notices of the libraries built into the programs, for any Linux of the
# architecture (the programs link no shared library). And
# its test, which runs them in minimal Debian 11 and 13 systems, or under
# the emulator in a cross build. Included by packaging.cmake for VELK_STATIC.
#
# Flat, as the zip is: unpacked, the programs run from where they are.
set(_velk_tgz_component linux-tarball)
install(TARGETS velk-miner velk-bench RUNTIME DESTINATION . COMPONENT ${_velk_tgz_component})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/packaging/velk-miner.1
        DESTINATION . COMPONENT ${_velk_tgz_component})
velk_install_notices(${_velk_tgz_component} libc6:glibc gcc-12-base:gcc-runtime libgmp10:gmp
                     libssl3:openssl libfmt-dev:fmt)

# Debian's names for the architectures, as the .deb uses them, but for x86-64
# the name users of other distributions look for. 32-bit ARM is armhf, the
# ABI (hard float) the programs are built for, whatever the ARM version:
# what the users of Raspberry Pi OS and Debian know their systems as.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_velk_tgz_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm(v[0-9].*)?$")
  set(_velk_tgz_arch armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_velk_tgz_arch x86_64)
else()
  set(_velk_tgz_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME "velk-miner-${PROJECT_VERSION}-linux-${_velk_tgz_arch}")
set(CPACK_GENERATOR TGZ)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_velk_tgz_component})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)

velk_packaging_test(tarball test_packaging_static
                    VELK_PACKAGE_FILE=${CPACK_PACKAGE_FILE_NAME}.tar.gz
                    VELK_MINER=$<TARGET_FILE:velk-miner> VELK_BENCH=$<TARGET_FILE:velk-bench>)
# The test starts the test pool and the programs in chroots of their own:
# alone, so that the hash rates it reads are not another test's.
set_tests_properties(packaging.tarball PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
