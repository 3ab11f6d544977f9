# velk-bench --ceiling: a table of every instruction in the kernel objects,
# made from their disassembly after velk_chain is built.
# The traced mix runs the kernel under ptrace: Linux only.
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(velk-bench PRIVATE ceiling_other.cpp)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# GNU objdump's output is what kernel_code.py reads, whichever compiler
# built the kernels (with clang, CMAKE_OBJDUMP is llvm-objdump).
find_program(VELK_GNU_OBJDUMP NAMES objdump REQUIRED)
set(_velk_kernel_code ${CMAKE_CURRENT_BINARY_DIR}/generated/velk_kernel_code.h)
get_property(_velk_kernel_files GLOBAL PROPERTY VELK_KERNEL_FILES)
list(JOIN _velk_kernel_files "," _velk_kernel_files)
add_custom_command(
  OUTPUT ${_velk_kernel_code}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kernel_code.py
          --objdump ${VELK_GNU_OBJDUMP} --cc ${CMAKE_CXX_COMPILER} --out ${_velk_kernel_code}
          --kernels ${_velk_kernel_files}
          $<TARGET_FILE:velk_chain>
  DEPENDS velk_chain ${CMAKE_CURRENT_SOURCE_DIR}/kernel_code.py
  COMMENT "Disassembling the nonce-scan kernels for velk-bench --ceiling")
target_sources(velk-bench PRIVATE ceiling.cpp ${_velk_kernel_code})
target_include_directories(velk-bench PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
