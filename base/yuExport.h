// Marks the interface of a library that crosses shared objects. Everything else is hidden.
//
// Each shared library has its own macro. On Windows it exports while that library itself is
// built (its CMake target defines YU_BUILDING_<NAME>) and imports everywhere else, so a DLL
// exports its marked interface and nothing more (not the static runtime linked into it). On
// other systems every macro gives default visibility.
#pragma once

#if defined(_WIN32)
#define YU_DLL_EXPORT __declspec(dllexport)
#define YU_DLL_IMPORT __declspec(dllimport)
#else
#define YU_DLL_EXPORT __attribute__((visibility("default")))
#define YU_DLL_IMPORT __attribute__((visibility("default")))
// The emulated guest's libraries, which exist on Linux only.
#define YU_API __attribute__((visibility("default")))
#endif

#if defined(YU_BUILDING_YUTESTKIT)
#define YU_KIT_API YU_DLL_EXPORT
#else
#define YU_KIT_API YU_DLL_IMPORT
#endif

#if defined(YU_BUILDING_OLTOOLS)
#define YU_OLTOOLS_API YU_DLL_EXPORT
#else
#define YU_OLTOOLS_API YU_DLL_IMPORT
#endif

#if defined(YU_BUILDING_YELT)
#define YU_YELT_API YU_DLL_EXPORT
#else
#define YU_YELT_API YU_DLL_IMPORT
#endif

#if defined(YU_BUILDING_YUAGENT)
#define YU_AGENT_API YU_DLL_EXPORT
#else
#define YU_AGENT_API YU_DLL_IMPORT
#endif
