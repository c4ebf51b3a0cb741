# Cross build for 32-bit Windows with MinGW-w64 (posix threads), run through Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
set(YU_WIN_TARGET_TEXT "32-bit Windows")
set(YU_WIN_SYSTEM_DLLS /usr/lib/i386-linux-gnu/wine/i386-windows)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
