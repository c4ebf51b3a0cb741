// The emulated Windows calls that kit::Fault can fail, by the names they ask it with.
#include "testkit/kit.h"

namespace {

const kit::CallCatalog kCalls{
    // Registry and profile
    "RegCreateKeyExW", "RegOpenKeyExW", "RegQueryValueExW", "RegSetValueExW", "RegDeleteValueW",
    "RegDeleteKeyW", "RegEnumKeyExW", "RegEnumValueW", "RegCloseKey", "GetProfileType",
    "ExpandEnvironmentStringsW",
    // Shell and files
    "SHGetFolderPathW", "SHSetFolderPathW", "PathUnExpandEnvStringsW", "PathAppendW", "PathFileExistsW",
    "DeleteFileW", "FindFirstFileW", "FindNextFileW", "FindClose",
    // COM, known folders and shell links
    "CoInitializeEx", "CoCreateInstance", "CoTaskMemAlloc", "IKnownFolder::QueryInterface",
    "IKnownFolder::GetId", "IKnownFolder::GetPath", "IKnownFolder::SetPath",
    "IKnownFolder::GetRedirectionCapabilities", "IKnownFolderManager::QueryInterface",
    "IKnownFolderManager::GetFolder", "IShellLinkW::QueryInterface", "IShellLinkW::SetDescription",
    "IShellLinkW::SetPath", "IPersistFile::QueryInterface", "IPersistFile::Save",
    // Network
    "WNetOpenEnumW", "WNetEnumResourceW", "WNetCloseEnum", "WNetAddConnection2W", "WNetCancelConnection2W",
    "WNetGetConnectionW", "WNetGetLastErrorW", "GetLogicalDrives", "CharUpperBuffW",
    // Prompt and threads
    "MessageBoxW", "ExitWindowsEx", "_beginthreadex", "CloseHandle",
    // Mutexes
    "CreateMutexW", "WaitForSingleObject", "ReleaseMutex",
};

}  // namespace
