// Network drive mapping through the Windows network provider. Works on the caller's UTF-16
// strings only, keeps no state and allocates nothing on the heap.
#pragma once

#include "yuWindows.h"

bool MapDrive_MapIfNotMapped(const WCHAR* uncPath, const WCHAR* userName, const WCHAR* password,
                             WCHAR* driveLetter, bool* newMapping);
bool MapDrive_UnmapDriveWithUncPath(WCHAR driveLetter, bool forget, bool force,
                                    const WCHAR* uncPath, bool* differs);
bool MapDrive_MapToFreeDrive(const WCHAR* uncPath, bool remember, const WCHAR* userName,
                             const WCHAR* password, WCHAR* driveLetter);
bool MapDrive_MapDrive(WCHAR driveLetter, const WCHAR* uncPath, bool remember,
                       const WCHAR* userName, const WCHAR* password);
bool MapDrive_UnmapDrive(WCHAR driveLetter, bool forget, bool force);
bool MapDriveEnumerateNetworkDrives(const WCHAR* uncPath, DWORD* driveMask);
void LogExtendedError(DWORD errorCode);
