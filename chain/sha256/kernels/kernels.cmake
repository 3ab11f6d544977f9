# The nonce-scan kernels, one translation unit each, listed by processor
# family: each family's files are added to velk_chain only when building
# for that family. Each file exports one family of forms (forms.h) under a
# symbol made here from its file name (x86/shani.cpp: velkFamily_shani);
# the registry (registry.cpp) lists exactly the families built, in the
# order of this file, which is their rank: fastest first, generic last.
# Included from chain/CMakeLists.txt.
#
# Each SIMD kernel gets its own instruction-set flags, so that only the
# kernel chosen at run time from CPUID (on ARM, the hardware-capability
# bits) ever runs on a CPU.
#
# All kernels are long stretches of inlined register code (most fully
# unrolled): sanitizer instrumentation and debug-variable tracking add
# nothing there but make them take minutes and gigabytes to compile, so
# both are off for these files in every build
# (the tests still check, from outside, that no kernel writes past its
# output).
#
# Each kernel's loop is several kilobytes of straight-line code; aligning
# it to a cache line keeps its speed from depending on where the linker
# happens to place it.
set(_velk_sha256_dir ${CMAKE_CURRENT_SOURCE_DIR}/sha256)
set(_velk_kernels_dir ${_velk_sha256_dir}/kernels)
set(_velk_kernel_common "-g0;-falign-functions=64;-falign-loops=64")
if(VELK_SANITIZE)
  list(APPEND _velk_kernel_common "-fno-sanitize=all")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(_velk_family X86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(_velk_family AARCH64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm(v[0-9].*)?$")
  set(_velk_family ARM)
else()
  set(_velk_family NONE)
  target_sources(velk_chain PRIVATE ${_velk_sha256_dir}/dispatch/cpu_other.cpp)
endif()

# A kernel file (kernels/<set>/<name>.cpp) and its instruction-set flags.
set(_velk_families "")
function(_velk_kernel file)
  get_filename_component(stem ${file} NAME_WE)
  set(family velkFamily_${stem})
  target_sources(velk_chain PRIVATE ${_velk_kernels_dir}/${file})
  set_source_files_properties(${_velk_kernels_dir}/${file}
    TARGET_DIRECTORY velk_chain PROPERTIES COMPILE_OPTIONS "${_velk_kernel_common};${ARGN}"
    COMPILE_DEFINITIONS VELK_FAMILY_SYMBOL=${family})
  set(_velk_families ${_velk_families} ${family} PARENT_SCOPE)
  # For velk-bench --ceiling, which reads these objects' code.
  set_property(GLOBAL APPEND PROPERTY VELK_KERNEL_FILES ${file})
endfunction()

if(_velk_family STREQUAL "X86")
  target_sources(velk_chain PRIVATE ${_velk_sha256_dir}/dispatch/cpu_x86.cpp)
  _velk_kernel(x86/avx512.cpp -mavx512f)
  _velk_kernel(x86/avx512r.cpp -mavx512f)
  _velk_kernel(x86/shani.cpp -msse4.1 -msha)
  # The rolled forms keep 27 or more lane vectors live across the round
  # loop, in 16 registers: told the loop's register pressure, GCC spills
  # values off the rounds' dependency chains rather than on them (avx2r3
  # about 10% faster on a Zen 3 with its SHA extensions hidden; the other
  # forms unchanged).
  set(_velk_avx2_ra "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(_velk_avx2_ra -fira-loop-pressure)
  endif()
  _velk_kernel(x86/avx2.cpp -mavx2 ${_velk_avx2_ra})
elseif(_velk_family STREQUAL "AARCH64")
  # Advanced SIMD is part of the ARMv8-A base; the SHA-2 instructions are
  # the crypto extension.
  target_sources(velk_chain PRIVATE ${_velk_sha256_dir}/dispatch/cpu_aarch64.cpp)
  _velk_kernel(arm/armsha.cpp -march=armv8-a+crypto)
  _velk_kernel(arm/neon.cpp)
elseif(_velk_family STREQUAL "ARM")
  # 32-bit ARM, Debian's armhf: ARMv7-A with VFPv3-D16, where Advanced SIMD
  # is optional and the SHA-2 instructions are ARMv8's (in AArch32). The
  # same kernel files as on 64-bit ARM, each with the one extension it needs.
  target_sources(velk_chain PRIVATE ${_velk_sha256_dir}/dispatch/cpu_arm.cpp)
  _velk_kernel(arm/armsha.cpp -march=armv8-a+crypto -mfpu=crypto-neon-fp-armv8)
  _velk_kernel(arm/neon.cpp -mfpu=neon)
endif()
_velk_kernel(generic.cpp)

# The registry's list of the families built, in rank order.
set(_velk_decls "")
set(_velk_list "")
foreach(_f IN LISTS _velk_families)
  string(APPEND _velk_decls "extern const KernelFamily ${_f};\n")
  string(APPEND _velk_list "    &${_f},\n")
endforeach()
set(_velk_generated ${CMAKE_CURRENT_BINARY_DIR}/generated/chain/sha256)
file(CONFIGURE OUTPUT ${_velk_generated}/kernel_families.inc
  CONTENT "// Made by chain/sha256/kernels/kernels.cmake: the kernel families built, in rank order.\n${_velk_decls}\ninline const KernelFamily* const kFamilies[] = {\n${_velk_list}};\n")
set_source_files_properties(${_velk_sha256_dir}/dispatch/registry.cpp
  TARGET_DIRECTORY velk_chain PROPERTIES INCLUDE_DIRECTORIES ${_velk_generated})
