# Toolchain for 64-bit Windows: Debian's mingw-w64 cross compilers, the posix
# thread model (std::thread, std::mutex and <chrono> need it with GCC 12).
#
# Everything is linked statically, so an .exe needs nothing but the DLLs every
# Windows has (kernel32, setupapi, hid): it can be copied to a machine as it is.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUELL_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(QUELL_MINGW_GCC ${QUELL_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(QUELL_MINGW_GXX ${QUELL_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(QUELL_MINGW_WINDRES ${QUELL_MINGW_TRIPLE}-windres)
set(CMAKE_C_COMPILER ${QUELL_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${QUELL_MINGW_GXX})
if(QUELL_MINGW_WINDRES)
  set(CMAKE_RC_COMPILER ${QUELL_MINGW_WINDRES})
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs (compilers, wine, python) come from the build machine; headers,
# libraries and packages only from the target's own tree, so nothing built
# for Linux in /usr is ever picked up by mistake.
set(CMAKE_FIND_ROOT_PATH /usr/${QUELL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
