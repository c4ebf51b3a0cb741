# Cross build for Windows with MinGW-w64 (posix threads), run through Wine: the part that
# both targets share. mingw-w64-x86_64.cmake and mingw-w64-i686.cmake set the target's
# processor, its MinGW-w64 triplet (TOOLCHAIN_PREFIX), the words that name it to people
# (YU_WIN_TARGET_TEXT) and the folder of Wine's own DLLs of that architecture, which stand
# for the system's (YU_WIN_SYSTEM_DLLS), and then include this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
# The target's own tree, and the GLib that scripts/win-glib built for it (a prefix of its own:
# without it among the roots, its import libraries are never found).
set(YU_WIN_GLIB_PREFIX "" CACHE PATH "Prefix of the target GLib (scripts/win-glib), if any")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES YU_WIN_GLIB_PREFIX)
set(YU_MINGW_ROOT /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH ${YU_MINGW_ROOT} ${YU_WIN_GLIB_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wide Win32 names everywhere; Windows 7 is the oldest guest we target. These go in the
# flags (not add_compile_definitions) so that CMake's own compiler checks see them too.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0601")

# Static runtime: every executable and DLL (loadable modules too) carries its own
# libstdc++/libgcc/winpthread, so that ours need no MinGW DLL at run time. Libraries given by
# path (the target GLib's import libraries) still link to their DLLs. Executables keep the
# narrow main() entry (GoogleTest's); nothing here uses wmain, so no -municode.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the Windows test executables through Wine.
find_program(WINE_EXECUTABLE NAMES wine)
if(WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
endif()

# pkg-config must look at the target's libraries only, never at the build machine's.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(_yu_pc_dirs ${YU_MINGW_ROOT}/lib/pkgconfig ${YU_MINGW_ROOT}/share/pkgconfig)
  if(YU_WIN_GLIB_PREFIX)
    list(PREPEND _yu_pc_dirs ${YU_WIN_GLIB_PREFIX}/lib/pkgconfig)
  endif()
  string(REPLACE ";" ":" _yu_pc_dirs "${_yu_pc_dirs}")
  set(ENV{PKG_CONFIG_LIBDIR} "${_yu_pc_dirs}")
endif()
