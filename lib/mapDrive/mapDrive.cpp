// Stub.
#include "mapDrive.h"
bool MapDrive_MapIfNotMapped(const WCHAR*, const WCHAR*, const WCHAR*, WCHAR*, bool*) { return false; }
bool MapDrive_UnmapDriveWithUncPath(WCHAR, bool, bool, const WCHAR*, bool*) { return false; }
bool MapDrive_MapToFreeDrive(const WCHAR*, bool, const WCHAR*, const WCHAR*, WCHAR*) { return false; }
bool MapDrive_MapDrive(WCHAR, const WCHAR*, bool, const WCHAR*, const WCHAR*) { return false; }
bool MapDrive_UnmapDrive(WCHAR, bool, bool) { return false; }
bool MapDriveEnumerateNetworkDrives(const WCHAR*, DWORD*) { return false; }
void LogExtendedError(DWORD) {}
