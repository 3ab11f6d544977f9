# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) against Debian's arm64 library packages, which
# multiarch installs beside the host's (/usr/lib/aarch64-linux-gnu). Used by
# the arm64 preset; scripts/bootstrap --arm64 installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The arm64 libraries are found as on a native build, in the multiarch
# directory lib/aarch64-linux-gnu that CMAKE_LIBRARY_ARCHITECTURE names
# (Debian keeps no libraries directly in /usr/lib, so no host library is
# picked by mistake); pkg-config is pointed at their .pc files only.
# Programs such as python3 and gzip are the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Tests and test discovery run the ARM programs under user-mode emulation.
# The dynamic loader and libc come from the multiarch libc6:arm64 (a
# dependency of the arm64 libraries), at the paths the programs name, so
# no -L sysroot is needed; the cross toolchain's own libc is a different
# build of glibc and is only linked against. The CPU model is QEMU_CPU's
# (the emulator's default, "max", has every extension).
find_program(VELK_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELK_QEMU_AARCH64})

# The Debian package's architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
