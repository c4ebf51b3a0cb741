# Cross build for 64-bit Windows with MinGW-w64 (posix threads), run through Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(YU_WIN_TARGET_TEXT "64-bit Windows")
set(YU_WIN_SYSTEM_DLLS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
