# 32-bit Windows with Debian's MinGW-w64 cross compiler (g++-mingw-w64-i686), for the
# plug-in DLLs. The project adds -msse2 -mfpmath=sse for every 32-bit x86 target, so
# keyframe arithmetic is the same SSE double arithmetic as on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MONTAGE_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MONTAGE_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MONTAGE_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${MONTAGE_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MONTAGE_MINGW_TRIPLET})
# Programs (objdump, wine) are the build machine's; libraries and headers the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
