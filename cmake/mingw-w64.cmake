# Cross-compiling for Windows with Debian's mingw-w64 compilers (the posix-threads variant, for
# std::thread). Pass -DVORN_WINDOWS_ARCH=i686|x86_64 and -DVORN_WINDOWS_PREFIX=DIR, the prefix of
# the Windows builds of zlib, libpng, SDL2, libopenmpt and GoogleTest (scripts/build-windows makes it).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT VORN_WINDOWS_ARCH)
  set(VORN_WINDOWS_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${VORN_WINDOWS_ARCH})
set(VORN_WINDOWS_TRIPLE ${VORN_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${VORN_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORN_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORN_WINDOWS_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORN_WINDOWS_TRIPLE} ${VORN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian's mingw zlib has an import library beside the static one; the static one keeps
# zlib1.dll out of the package.
set(ZLIB_LIBRARY /usr/${VORN_WINDOWS_TRIPLE}/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/${VORN_WINDOWS_TRIPLE}/include CACHE PATH "")
if(VORN_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${VORN_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_WINDOWS_ARCH VORN_WINDOWS_PREFIX)

# The C and C++ runtimes and winpthread are linked in: SDL2.dll is the only library beside vorn.exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
# No link time in the programs and libraries: the same sources give the same bytes.
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)
# Programs built here (generators, test discovery) run under wine when the build needs them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
