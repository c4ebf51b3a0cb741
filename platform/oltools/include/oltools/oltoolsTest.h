// Test and tool controls of the support library stand-in. Plugin code never includes this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "yuExport.h"

namespace oltools::test {

// Forgets captured lines and loaded translations. Texts already handed out by
// OLTools_GetString stay valid (a caller may still hold one); later calls answer afresh.
YU_OLTOOLS_API void ResetForTest();

// Every Debug/Log line since the last reset, formatted, as one string each (with its "\n").
YU_OLTOOLS_API std::vector<std::string> CapturedLines();

// Where Debug and Log lines also go (olagent prints them with their source); null: nowhere.
// `source` is "Debug" or "Log".
YU_OLTOOLS_API void SetLineSink(std::function<void(const char* source, const std::string& line)> sink);

// Loads translations for a domain from a catalog file ("key = text" lines); false with a
// reason when the file can't be read or isn't trusted.
YU_OLTOOLS_API bool LoadCatalog(const std::string& domain, const std::string& path, std::string* error);
// Sets one translation directly.
YU_OLTOOLS_API void SetTranslation(const std::string& domain, const std::string& key, const std::string& text);

// Panic runs this instead of ending the process when set (tests throw from it).
YU_OLTOOLS_API void SetPanicHook(std::function<void(const std::string& message)> hook);

// Sets a folder's location the way the support library does where shell32 lacks
// SHSetFolderPathW: its "User Shell Folders" value, written directly. The HRESULT
// (E_INVALIDARG for a folder it doesn't know).
YU_OLTOOLS_API int32_t SetUserShellFolderDirectly(int csidl, const std::string& path);

}  // namespace oltools::test
