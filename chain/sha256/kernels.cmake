# Instruction-set flags of the nonce-scan kernels, one translation unit
# each, so that only the chosen kernel's code ever runs on a CPU (the choice
# is made at run time from CPUID). Included from chain/CMakeLists.txt.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(_velk_sha256_dir ${CMAKE_CURRENT_SOURCE_DIR}/sha256)
  set_source_files_properties(${_velk_sha256_dir}/kernel_shani.cpp
    TARGET_DIRECTORY velk_chain PROPERTIES COMPILE_OPTIONS "-msse4.1;-msha")
  set_source_files_properties(${_velk_sha256_dir}/kernel_avx2.cpp
    TARGET_DIRECTORY velk_chain PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${_velk_sha256_dir}/kernel_avx512.cpp
    TARGET_DIRECTORY velk_chain PROPERTIES COMPILE_OPTIONS "-mavx512f")
  set_source_files_properties(${_velk_sha256_dir}/kernel_avx512sha.cpp
    TARGET_DIRECTORY velk_chain PROPERTIES COMPILE_OPTIONS "-mavx512f;-msse4.1;-msha")
endif()
