// What the guest's files have beyond their bytes: attributes and handles that other
// processes hold open. The bytes live in real host files under TheGuest().fsRoot; these
// two facts can't (tests run as root, so a chmod wouldn't stop a delete), so the emulation
// keeps them here and DeleteFileW and IPersistFile::Save honour them.
//
// Paths are Windows paths; they are keyed case-insensitively, as Windows names files.
// The records belong to the guest whose fsRoot they were made for: a guest with another
// fsRoot (a fresh test, a reloaded guest folder) starts with none. Test-only and tool-only:
// plugin code never includes this.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "win32emu/windows.h"

namespace win32emu {

// The FILE_ATTRIBUTE_* bits the emulation acts on (values are Windows').
inline constexpr DWORD kFileAttributeReadOnly = 0x00000001;
inline constexpr DWORD kFileAttributeHidden = 0x00000002;
inline constexpr DWORD kFileAttributeSystem = 0x00000004;
inline constexpr DWORD kFileAttributeArchive = 0x00000020;
inline constexpr DWORD kFileAttributeNormal = 0x00000080;
// What a record can hold: the bits above. The others describe what a file is (a directory,
// a device, a reparse point, INVALID_FILE_ATTRIBUTES' all-ones...), which the host file
// under it decides, so a record of them would contradict it.
inline constexpr DWORD kFileAttributesHeld =
    kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeSystem | kFileAttributeArchive | kFileAttributeNormal;

struct FileRecords {
  std::string fsRoot;                          // the guest these records belong to
  std::map<std::u16string, DWORD> attributes;  // key: FileKey(path); absent = normal
  std::map<std::u16string, int> heldOpen;      // key: FileKey(path); handles held by others
};

// The records of the current guest (emptied first when TheGuest().fsRoot has changed).
// Callers hold TheGuest().mu while they use the reference (the guest simulator saves and
// loads them through it).
YU_API FileRecords& Files();

// The key of a Windows path: upper-case ASCII letters, '/' read as '\'.
YU_API std::u16string FileKey(std::u16string_view windowsPath);

// Attribute bits of a file (kFileAttributeNormal when none were set).
YU_API DWORD FileAttributes(std::u16string_view windowsPath);
YU_API void SetFileAttributes(std::u16string_view windowsPath, DWORD attributes);

// Another process opens the file without sharing delete access (as an editor or a virus
// scanner does) and holds it until ReleaseHeldFile; while held, DeleteFileW fails with
// ERROR_SHARING_VIOLATION and saving over it fails too. Holds nest.
YU_API void HoldFileOpen(std::u16string_view windowsPath);
YU_API void ReleaseHeldFile(std::u16string_view windowsPath);

// Forgets every attribute and held handle.
YU_API void ResetFiles();

namespace detail {
// Why a file at `windowsPath` can't be replaced or deleted now: ERROR_SHARING_VIOLATION,
// ERROR_ACCESS_DENIED, or ERROR_SUCCESS when nothing stands in the way. Caller holds mu.
DWORD FileBlockedReason(std::u16string_view windowsPath);
// The file is gone: its attributes go with it. Caller holds mu.
void ForgetFile(std::u16string_view windowsPath);
}  // namespace detail

}  // namespace win32emu
