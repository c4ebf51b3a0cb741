# The Windows target of a build, chosen by one setting (sourced by scripts/win-glib,
# scripts/wine-test and scripts/wine-e2e):
#
#   YU_WIN_ARCH=x86_64 (default)   64-bit Windows: build-win, a 64-bit Wine prefix
#   YU_WIN_ARCH=i686               32-bit Windows: build-win32, a pure 32-bit prefix
#
# Sets WIN_HOST (the MinGW-w64 triplet), WIN_BITS, WIN_BUILD_NAME (the build folder's name
# below the checkout), WIN_TOOLCHAIN (the CMake toolchain file, relative to the checkout),
# WIN_MESON_CPU_FAMILY / WIN_MESON_CPU (meson's names), WIN_WINEARCH, WIN_SYSTEM_DLLS (Wine's
# own DLLs of that architecture, which stand for the system's) and WIN_GCC_PACKAGE.
# Callers define die().

win_arch() {
  WIN_ARCH="${YU_WIN_ARCH:-x86_64}"
  case "$WIN_ARCH" in
    x86_64)
      WIN_BITS=64 WIN_BUILD_NAME=build-win WIN_MESON_CPU_FAMILY=x86_64 WIN_MESON_CPU=x86_64
      WIN_WINEARCH=win64 WIN_SYSTEM_DLLS=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows ;;
    i686)
      WIN_BITS=32 WIN_BUILD_NAME=build-win32 WIN_MESON_CPU_FAMILY=x86 WIN_MESON_CPU=i686
      WIN_WINEARCH=win32 WIN_SYSTEM_DLLS=/usr/lib/i386-linux-gnu/wine/i386-windows ;;
    *) die "YU_WIN_ARCH is x86_64 or i686, not '$WIN_ARCH'" ;;
  esac
  WIN_HOST="$WIN_ARCH-w64-mingw32"
  WIN_TOOLCHAIN="cmake/mingw-w64-$WIN_ARCH.cmake"
  WIN_GCC_PACKAGE="g++-mingw-w64-${WIN_ARCH//_/-}-posix"
}
win_arch
