// Network drive mapping through the Windows network provider (MPR). Every buffer is a fixed
// one on the stack: the module allocates nothing, keeps nothing between calls and only reads
// the strings its callers pass.
#include "mapDrive.h"

#include "oltools/oltools.h"
#include "uniqueRes.h"

namespace {

constexpr DWORD kEntryBufferSize = 3000;  // one NETRESOURCEW and its strings per read
constexpr DWORD kRemoteNameLength = 260;  // MAX_PATH, in code units
constexpr DWORD kErrorTextLength = 300;   // extended-error text and provider name, code units
constexpr DWORD kAllLetters = 0x3FFFFFF;  // bits 0..25: 'A'..'Z'

// The enumeration buffer, aligned for the record that the provider writes at its start.
union EntryBuffer {
  NETRESOURCEW entry;
  BYTE bytes[kEntryBufferSize];
};
static_assert(sizeof(EntryBuffer) == kEntryBufferSize);

// An open enumeration of the provider's resources, closed at scope exit (its answer is not
// needed: nothing follows that depends on it).
void CloseEnumeration(HANDLE handle) noexcept { WNetCloseEnum(handle); }
using UniqueEnumeration = UniqueRes<HANDLE, &CloseEnumeration>;

bool IsUpperLetter(WCHAR c) { return c >= TEXT('A') && c <= TEXT('Z'); }
bool IsLowerLetter(WCHAR c) { return c >= TEXT('a') && c <= TEXT('z'); }
bool IsDriveLetter(WCHAR c) { return IsUpperLetter(c) || IsLowerLetter(c); }

// The local device name "X:" of a letter, in the case the caller gave it.
struct LocalName {
  WCHAR text[3];
};
LocalName LocalNameOf(WCHAR letter) {
  LocalName name = {{TEXT('a'), TEXT(':'), 0}};
  name.text[0] = letter;
  return name;
}

// Adds the letter of a local name "X:" (either case) to the mask; other names leave it alone.
// The checks stop at the first unit that doesn't fit, so a short name is never read past.
void AddLocalNameToMask(const WCHAR* localName, DWORD* driveMask) {
  WCHAR letter = localName[0];
  if (!IsDriveLetter(letter) || localName[1] != TEXT(':') || localName[2] != 0) return;
  *driveMask |= 1u << (IsUpperLetter(letter) ? letter - TEXT('A') : letter - TEXT('a'));
}

// One remembered entry of the walk: its letter into the mask, its remote name against the path.
void NoteRememberedEntry(const NETRESOURCEW& entry, const WCHAR* uncPath, DWORD* driveMask,
                         bool* found) {
  if (entry.lpLocalName == nullptr) return;
  if (driveMask != nullptr) AddLocalNameToMask(entry.lpLocalName, driveMask);
  if (uncPath != nullptr && entry.lpRemoteName != nullptr && WCmp(entry.lpRemoteName, uncPath) == 0) {
    *found = true;
  }
}

// The highest set bit's letter: the free letter nearest to 'Z'.
WCHAR HighestLetter(DWORD letters) {
  int index = 25;
  while ((letters & (1u << index)) == 0) --index;
  return static_cast<WCHAR>(TEXT('A') + index);
}

// The letter's connection is cancelled only while it goes to uncPath; *differs is set when it
// goes elsewhere. True when the letter has no connection any more.
bool UnmapIfConnectedTo(WCHAR driveLetter, bool forget, bool force, const WCHAR* uncPath,
                        bool* differs) {
  LocalName local = LocalNameOf(driveLetter);
  WCHAR remote[kRemoteNameLength] = {};
  DWORD length = kRemoteNameLength;
  DWORD rc = WNetGetConnectionW(local.text, remote, &length);
  if (rc == ERROR_NOT_CONNECTED) return true;
  if (rc != ERROR_SUCCESS && rc != ERROR_CONNECTION_UNAVAIL) return false;
  remote[kRemoteNameLength - 1] = 0;  // a provider that fills the buffer can't make us read past it
  if (WCmp(remote, uncPath) != 0) {
    *differs = true;
    return false;
  }
  return MapDrive_UnmapDrive(driveLetter, forget, force);
}

}  // namespace

// Logs the provider's own account of a failure that it reported as ERROR_EXTENDED_ERROR;
// any other code is left alone.
void LogExtendedError(DWORD errorCode) {
  if (errorCode != ERROR_EXTENDED_ERROR) return;
  DWORD extended = 0;
  WCHAR text[kErrorTextLength] = {};
  WCHAR provider[kErrorTextLength] = {};
  DWORD rc = WNetGetLastErrorW(&extended, text, kErrorTextLength, provider, kErrorTextLength);
  if (rc != ERROR_SUCCESS) {
    Log("%s: failed to get extended error: %d\n", __func__, static_cast<int>(rc));
    return;
  }
  Log("%s: LogNetError: extended info: %d '%S' '%S'\n", __func__, static_cast<int>(extended),
      text, provider);
}

// Walks the user's remembered disk connections: true when one goes to uncPath (compared code
// unit by code unit). With a mask, the letters of the remembered entries are added to it, as
// far as the walk got; the mask is untouched when the walk can't start.
bool MapDriveEnumerateNetworkDrives(const WCHAR* uncPath, DWORD* driveMask) {
  UniqueEnumeration handle;
  DWORD rc = WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr, handle.Put());
  if (rc != ERROR_SUCCESS) {
    Log("%s: Failed to enumerate drives: %d\n", __func__, static_cast<int>(rc));
    LogExtendedError(rc);
    return false;
  }
  bool found = false;
  EntryBuffer buffer;
  DWORD count = 0;
  for (;;) {
    count = 1;
    DWORD size = kEntryBufferSize;
    rc = WNetEnumResourceW(handle.Get(), &count, &buffer, &size);
    if (rc != ERROR_SUCCESS || count != 1) break;
    NoteRememberedEntry(buffer.entry, uncPath, driveMask, &found);
  }
  if (rc != ERROR_NO_MORE_ITEMS) {
    Log("%s: Enumeration failed with %d %d\n", __func__, static_cast<int>(rc),
        static_cast<int>(count));
    LogExtendedError(rc);
  }
  return found;
}

// Connects one letter to uncPath, remembered in the user profile when asked.
bool MapDrive_MapDrive(WCHAR driveLetter, const WCHAR* uncPath, bool remember,
                       const WCHAR* userName, const WCHAR* password) {
  if (!IsDriveLetter(driveLetter)) {
    Log("%s: invalid drive letter specified\n", __func__);
    return false;
  }
  LocalName local = LocalNameOf(driveLetter);
  NETRESOURCEW resource = {};
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpLocalName = local.text;
  resource.lpRemoteName = const_cast<WCHAR*>(uncPath);
  DWORD rc = WNetAddConnection2W(&resource, password, userName,
                                 remember ? CONNECT_UPDATE_PROFILE : 0);
  if (rc == ERROR_SUCCESS) return true;
  if (rc == ERROR_ALREADY_ASSIGNED) {
    Log("%s: Failed to map drive '%c': drive already in use\n", __func__,
        static_cast<int>(driveLetter));
    return false;
  }
  Log("%s: Failed to map drive '%c': %d\n", __func__, static_cast<int>(driveLetter),
      static_cast<int>(rc));
  LogExtendedError(rc);
  return false;
}

// Connects the free letter nearest to 'Z'; letters of remembered connections count as taken,
// connected or not. *driveLetter is written only when the connect succeeds; a failed connect
// is final.
bool MapDrive_MapToFreeDrive(const WCHAR* uncPath, bool remember, const WCHAR* userName,
                             const WCHAR* password, WCHAR* driveLetter) {
  DWORD mask = GetLogicalDrives();
  if (mask == 0) {
    Log("%s: MapDrive_MapToFreeDrive: Failed to get free drives.\n", __func__);
    return false;
  }
  MapDriveEnumerateNetworkDrives(nullptr, &mask);  // a failed walk leaves the letters seen
  DWORD freeLetters = ~mask & kAllLetters;
  if (freeLetters == 0) return false;
  WCHAR letter = HighestLetter(freeLetters);
  if (!MapDrive_MapDrive(letter, uncPath, remember, userName, password)) return false;
  if (driveLetter != nullptr) *driveLetter = letter;
  return true;
}

// Maps uncPath to a free letter, remembered, unless a remembered connection goes there
// already. The out-parameters are written only by a new mapping.
bool MapDrive_MapIfNotMapped(const WCHAR* uncPath, const WCHAR* userName, const WCHAR* password,
                             WCHAR* driveLetter, bool* newMapping) {
  if (MapDriveEnumerateNetworkDrives(uncPath, nullptr)) return true;
  if (!MapDrive_MapToFreeDrive(uncPath, true, userName, password, driveLetter)) return false;
  if (newMapping != nullptr) *newMapping = true;
  return true;
}

// Cancels a letter's connection (and, with forget, its remembered entry). True when the letter
// has no connection any more, also when it had none.
bool MapDrive_UnmapDrive(WCHAR driveLetter, bool forget, bool force) {
  if (!IsDriveLetter(driveLetter)) {
    Log("%s: invalid drive letter specified\n", __func__);
    return false;
  }
  LocalName local = LocalNameOf(driveLetter);
  DWORD rc = WNetCancelConnection2W(local.text, forget ? CONNECT_UPDATE_PROFILE : 0,
                                    force ? TRUE : FALSE);
  if (rc == ERROR_SUCCESS || rc == ERROR_NOT_CONNECTED) return true;
  Log("%s: Failed to unmap drive '%c': %d\n", __func__, static_cast<int>(driveLetter),
      static_cast<int>(rc));
  LogExtendedError(rc);
  return false;
}

// Cancels the letter's connection only while it (connected or remembered) goes to uncPath.
// *differs, written on every path, tells a letter that goes elsewhere from a failure.
bool MapDrive_UnmapDriveWithUncPath(WCHAR driveLetter, bool forget, bool force,
                                    const WCHAR* uncPath, bool* differs) {
  bool result = false;
  bool goesElsewhere = false;
  if (!IsDriveLetter(driveLetter)) {
    Log("%s: invalid drive letter specified\n", __func__);
  } else if (uncPath == nullptr) {
    Log("%s: no remote path specified\n", __func__);
  } else {
    result = UnmapIfConnectedTo(driveLetter, forget, force, uncPath, &goesElsewhere);
  }
  if (differs != nullptr) *differs = goesElsewhere;
  return result;
}
