# The Windows package: velk-miner-<version>-windows-x86_64.zip, made by
# `cpack -G ZIP`, holding one folder of that name with velk-miner.exe,
# velk-bench.exe, the README, the licence, a short text on how to run it
# and the notices of the libraries built into the programs; and the test
# that unpacks it and runs the programs under Wine.
# Included by packaging.cmake for a Windows build.
#
# The programs' own install rules put them in bin/ for a Unix layout; the
# zip takes only the files installed here, in its own component, flat.
set(_velk_zip_component windows-zip)
install(TARGETS velk-miner velk-bench RUNTIME DESTINATION . COMPONENT ${_velk_zip_component})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/windows/RUN.txt
        DESTINATION . COMPONENT ${_velk_zip_component})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
        COMPONENT ${_velk_zip_component})
velk_install_notices(${_velk_zip_component} mingw-w64-common:mingw-w64 gcc-mingw-w64-base:gcc-runtime
                     libgmp10:gmp libssl3:openssl libfmt-dev:fmt)

set(CPACK_PACKAGE_FILE_NAME "velk-miner-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_velk_zip_component})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)

if(VELK_BUILD_TESTS)
  velk_packaging_test(zip test_packaging_windows)
endif()
