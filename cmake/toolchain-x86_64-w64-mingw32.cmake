# Cross build for Windows x86-64 with Debian's MinGW-w64 compiler, in its
# POSIX thread model (std::thread, std::mutex over winpthreads). Used by the
# windows preset; scripts/bootstrap --windows installs the compiler and Wine
# and builds the libraries Debian has no Windows build of (GMP, {fmt},
# OpenSSL's libcrypto, GoogleTest) into a cache outside the clone, one
# install prefix each, which scripts/mingw-libs names.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/mingw-libs prefixes
  OUTPUT_VARIABLE _velk_mingw_prefixes
  RESULT_VARIABLE _velk_mingw_status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _velk_mingw_status EQUAL 0)
  message(FATAL_ERROR "The MinGW libraries are not built (${_velk_mingw_prefixes}): run scripts/bootstrap --windows")
endif()
string(REPLACE "\n" ";" _velk_mingw_prefixes "${_velk_mingw_prefixes}")
# The libraries found are cached; once scripts/mingw-libs names other
# prefixes (a new Debian version, a changed recipe), they must be found
# again in a fresh cache.
get_property(_velk_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _velk_in_try_compile)
  if(DEFINED CACHE{VELK_MINGW_PREFIXES} AND NOT "$CACHE{VELK_MINGW_PREFIXES}" STREQUAL "${_velk_mingw_prefixes}")
    message(FATAL_ERROR "The MinGW libraries are now in ${_velk_mingw_prefixes} (were $CACHE{VELK_MINGW_PREFIXES}): configure afresh (cmake --preset windows --fresh)")
  endif()
  set(VELK_MINGW_PREFIXES "${_velk_mingw_prefixes}" CACHE INTERNAL "Install prefixes of the MinGW libraries")
endif()

# Headers, libraries and CMake packages only from the MinGW runtime and
# those prefixes, never the host's (/usr/include holds glibc's headers);
# programs such as python3 and pkg-config are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${_velk_mingw_prefixes})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(_velk_pc_dirs "")
foreach(_p IN LISTS _velk_mingw_prefixes)
  list(APPEND _velk_pc_dirs ${_p}/lib/pkgconfig)
endforeach()
list(JOIN _velk_pc_dirs ":" _velk_pc_dirs)
set(ENV{PKG_CONFIG_LIBDIR} "${_velk_pc_dirs}")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Everything static, the C++ runtime, libgcc and winpthreads included: the
# programs need no DLL beside them, only what every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GCC cannot realign the stack on this target (GCC bug 54412): it spills
# 32- and 64-byte vectors to slots aligned only to 16 bytes with aligned
# moves, which fault in the AVX2 and AVX-512 kernels. The assembler turns
# every aligned vector move into its unaligned form, which costs nothing on
# aligned data.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Tests and test discovery run the programs under Wine, in a prefix of the
# build tree's own (made at configure time by tests/CMakeLists.txt), quiet.
find_program(VELK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VELK_WINE64 wine64 REQUIRED)
set(VELK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${VELK_WINEPREFIX} WINEDEBUG=-all ${VELK_WINE64})
