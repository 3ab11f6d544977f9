# The nonce-scan kernels, one translation unit each, listed by processor
# family: each family's files are added to velk_chain only when building
# for that family, and the registry (registry.cpp) is told which families
# were built (VELK_KERNELS_<FAMILY>), so that it lists exactly those
# kernels. Included from chain/CMakeLists.txt.
#
# Each SIMD kernel gets its own instruction-set flags, so that only the
# kernel chosen at run time from CPUID (on ARM, the hardware-capability
# bits) ever runs on a CPU.
#
# All kernels are fully unrolled register code: sanitizer instrumentation
# and debug-variable tracking add nothing there but make them take minutes
# and gigabytes to compile, so both are off for these files in every build
# (the tests still check, from outside, that no kernel writes past its
# output).
#
# Each kernel's loop is several kilobytes of straight-line code; aligning
# it to a cache line keeps its speed from depending on where the linker
# happens to place it.
set(_velk_sha256_dir ${CMAKE_CURRENT_SOURCE_DIR}/sha256)
set(_velk_kernel_common "-g0;-falign-functions=64;-falign-loops=64")
if(VELK_SANITIZE)
  list(APPEND _velk_kernel_common "-fno-sanitize=all")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(_velk_family X86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(_velk_family AARCH64)
else()
  set(_velk_family NONE)
endif()
set_source_files_properties(${_velk_sha256_dir}/registry.cpp
  TARGET_DIRECTORY velk_chain PROPERTIES COMPILE_DEFINITIONS VELK_KERNELS_${_velk_family})

# A kernel file, with its instruction-set flags.
function(_velk_kernel file)
  target_sources(velk_chain PRIVATE ${_velk_sha256_dir}/${file})
  set_source_files_properties(${_velk_sha256_dir}/${file}
    TARGET_DIRECTORY velk_chain PROPERTIES COMPILE_OPTIONS "${_velk_kernel_common};${ARGN}")
endfunction()

_velk_kernel(kernel_generic.cpp)

if(_velk_family STREQUAL "X86")
  target_sources(velk_chain PRIVATE ${_velk_sha256_dir}/cpu_x86.cpp)
  _velk_kernel(kernel_shani.cpp -msse4.1 -msha)
  _velk_kernel(kernel_avx2.cpp -mavx2)
  _velk_kernel(kernel_avx512.cpp -mavx512f)
  # GCC keeps its own code out of xmm0..15 there: the SHA streams own them
  # (see kernel_avx512sha.cpp). Other compilers build the plain form.
  set(_velk_low_xmm "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(_r RANGE 15)
      list(APPEND _velk_low_xmm -ffixed-xmm${_r})
    endforeach()
    # The auto-vectoriser would build 128-bit values it then cannot place.
    list(APPEND _velk_low_xmm -fno-tree-vectorize -DVELK_LOW_XMM_RESERVED)
  endif()
  _velk_kernel(kernel_avx512sha.cpp -mavx512f -msse4.1 -msha ${_velk_low_xmm})
elseif(_velk_family STREQUAL "AARCH64")
  # Advanced SIMD is part of the ARMv8-A base; the SHA-2 instructions are
  # the crypto extension.
  target_sources(velk_chain PRIVATE ${_velk_sha256_dir}/cpu_aarch64.cpp)
  _velk_kernel(kernel_armsha.cpp -march=armv8-a+crypto)
  _velk_kernel(kernel_neon.cpp)
endif()
