# Cross build for 32-bit ARM Linux with Debian's cross compiler
# (g++-arm-linux-gnueabihf) against Debian's armhf library packages, which
# multiarch installs beside the host's (/usr/lib/arm-linux-gnueabihf). Used
# by the armhf presets; scripts/bootstrap --armhf installs all of it.
#
# Debian's armhf is ARMv7-A with VFPv3-D16 and Thumb-2 (the compiler's
# defaults, which the packaged libraries are built for too): it runs on the
# Cortex-A7, A53 and A72 of the Raspberry Pi 2, 3 and 4 in 32-bit mode, not
# on the ARMv6 of the Pi 1 and Pi Zero. Advanced SIMD is not part of that
# base: the NEON and SHA-2 kernels get their flags in chain/sha256 and run
# only where the kernel reports the instructions.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# The armhf libraries are found as on a native build, in the multiarch
# directory lib/arm-linux-gnueabihf (as in the arm64 toolchain file);
# pkg-config is pointed at their .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# Tests and test discovery run the ARM programs under user-mode emulation,
# with the dynamic loader and libc of the multiarch libc6:armhf. The CPU
# model is QEMU_CPU's: the emulator's default for a 32-bit program, "max",
# has every extension, the SHA-2 instructions included; cortex-a7 or
# cortex-a15 are ARMv7-A with NEON and no SHA-2 instructions.
find_program(VELK_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELK_QEMU_ARM})

# The Debian package's architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
