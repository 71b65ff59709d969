# Cross build for 64-bit Windows with Debian's MinGW-w64 GCC (the -posix
# thread variant, whose libstdc++ has std::thread), tests run under Wine.
#
#   cmake --preset windows            (or -DCMAKE_TOOLCHAIN_FILE=<this file>)
#
# QV_MINGW_PREFIX names the compilers (x86_64-w64-mingw32-gcc-posix, ...).
# Libraries built for Windows are found only under CMAKE_FIND_ROOT_PATH: the
# directories given with -DCMAKE_FIND_ROOT_PATH=... (the GoogleTest that
# scripts/install-deps builds, an installed quorvane_ffi), then the
# toolchain's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
if(NOT DEFINED QV_MINGW_PREFIX)
  set(QV_MINGW_PREFIX ${QV_MINGW_TRIPLE}-)
endif()
set(CMAKE_C_COMPILER ${QV_MINGW_PREFIX}gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_PREFIX}g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_PREFIX}windres)
set(CMAKE_AR ${QV_MINGW_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV_MINGW_PREFIX}ranlib CACHE FILEPATH "")
set(CMAKE_NM ${QV_MINGW_PREFIX}nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${QV_MINGW_PREFIX}objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${QV_MINGW_PREFIX}strip CACHE FILEPATH "")

# Programs the build runs (tests, table generators) run under Wine, through
# a wrapper that keeps the Wine server up between them.
find_program(QV_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QV_WINE)
  cmake_path(SET QV_WINE_RUN NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../wine-run")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_WINE_RUN} ${QV_WINE})
endif()

if(NOT "/usr/${QV_MINGW_TRIPLE}" IN_LIST CMAKE_FIND_ROOT_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
