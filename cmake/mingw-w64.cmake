# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain. The "-posix" compilers
# have std::thread; the runtime is linked in statically so that the executables need no DLLs
# beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Tests run under Wine, through the script that holds its prefix and server.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
# libsodium and libzip, built for this toolchain by scripts/mingw-deps.sh.
if(DEFINED ENV{PINDREL_MINGW_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{PINDREL_MINGW_DEPS})
else()
  list(APPEND CMAKE_FIND_ROOT_PATH /opt/pindrel/mingw-w64)
endif()
# What ships carries no symbols: the executable is less than half the size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
