# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers (the posix thread
# model, which std::thread needs). Programs and the plug-in are linked statically, so that
# they need only the DLLs every Windows system has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZM5_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZM5_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZM5_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZM5_MINGW_PREFIX}-windres)

# Libraries and headers come from the MinGW root and any roots given on the command line
# (CMAKE_FIND_ROOT_PATH); CMake packages (the framework's, which is the same for every
# target) from the build machine too.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZM5_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC on Windows cannot align the stack beyond 16 bytes, yet may spill 32- and 64-byte
# vectors with aligned moves (GCC bug 54412); the assembler turns every aligned vector move
# into an unaligned one, which costs nothing on processors that have AVX.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
