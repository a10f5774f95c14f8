# Cross-compiling for 64-bit ARM Linux with Debian's aarch64-linux-gnu compilers and the
# arm64 libraries of Debian's multiarch (scripts/build-aarch64.sh installs both). The
# programs built run on the build machine under qemu-aarch64, which runs the LV2 helper that
# writes the bundle's Turtle files, and the tests. qemu is given no -L: the multiarch
# libc6:arm64 provides the program loader, and mixing it with the cross toolchain's own
# libc leaves every program that starts a thread spinning.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Libraries and headers come from the arm64 multiarch folders of the build machine's own
# root; CMake packages (the framework's, the same for every target) and programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
