# The Windows package: velk-miner-<version>-windows-x86_64.zip, made by
# `cpack -G ZIP`, holding one folder of that name with velk-miner.exe,
# velk-bench.exe, the README, the licence and a short text on how to run
# it; and the test that unpacks it and runs the programs under Wine.
# Included from packaging.cmake in place of the Debian packaging.
#
# The programs' own install rules put them in bin/ for a Unix layout; the
# zip takes only the files installed here, in its own component, flat.
set(_velk_zip_component windows-zip)
install(TARGETS velk-miner velk-bench RUNTIME DESTINATION . COMPONENT ${_velk_zip_component})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/windows/RUN.txt
        DESTINATION . COMPONENT ${_velk_zip_component})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
        COMPONENT ${_velk_zip_component})

set(CPACK_PACKAGE_NAME velk-miner)
set(CPACK_PACKAGE_VENDOR "velk-miner")
set(CPACK_PACKAGE_FILE_NAME "velk-miner-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_velk_zip_component})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)

if(VELK_BUILD_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _velk_emulator)
  add_test(NAME packaging.zip
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_packaging_windows
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/packaging)
  set_tests_properties(packaging.zip PROPERTIES
    TIMEOUT 300
    LABELS packaging
    ENVIRONMENT "VELK_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELK_BUILD_DIR=${PROJECT_BINARY_DIR};VELK_CPACK=${CMAKE_CPACK_COMMAND};VELK_VERSION=${PROJECT_VERSION};VELK_OBJDUMP=${CMAKE_OBJDUMP};VELK_EMULATOR=${_velk_emulator};PYTHONDONTWRITEBYTECODE=1"
    ${VELK_WINE_TEST_PROPERTIES})
endif()
