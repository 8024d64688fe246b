# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads, which std::thread
# needs). KESTRO_WINDOWS_PREFIXES: the folders the Windows libraries were installed into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTRO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRO_MINGW}-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRO_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRO_MINGW} ${KESTRO_WINDOWS_PREFIXES})
set(CMAKE_PREFIX_PATH ${KESTRO_WINDOWS_PREFIXES})
# Build tools (moc, uic, rcc) run here; libraries and headers come only from the Windows side.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
