// Locations as Windows reads them back, and the tests that compare them with share roots.
#include "locations.h"

#include <cstring>

#include "oltools/oltools.h"
#include "sharePaths.h"
#include "winOwners.h"

namespace yu {

namespace {

UniqueWStr ToWide(const char* text) {
  return UniqueWStr(static_cast<WCHAR*>(Unicode_GetAllocBytes(text, OLTOOLS_ENCODING_UTF16LE)));
}

// The tests below look only at ASCII characters, which UTF-16 and UTF-8 spell alike (no byte
// of a UTF-8 sequence for another character is ASCII), so they take either form as it is.
template <class Char>
bool IsAsciiLetter(Char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <class Char>
bool StartsWith(const Char* text, const char* prefix, bool ignoreCase = false) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    Char c = *text;
    if (ignoreCase && c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
    if (c != static_cast<Char>(*prefix)) return false;
  }
  return true;
}

// "X:\" at the start.
template <class Char>
bool IsDriveRooted(const Char* p) {
  return IsAsciiLetter(p[0]) && p[1] == ':' && p[2] == '\\';
}

// "server\share" at the start: two names, neither empty, after which the path may go on.
template <class Char>
bool IsServerShare(const Char* p) {
  size_t i = 0;
  while (p[i] != 0 && p[i] != '\\') ++i;
  if (i == 0 || p[i] != '\\') return false;
  size_t share = ++i;
  while (p[i] != 0 && p[i] != '\\') ++i;
  return i > share;
}

template <class Char>
bool IsUnc(const Char* p) {
  if (StartsWith(p, "\\\\?\\")) return StartsWith(p + 4, "UNC\\", true) && IsServerShare(p + 8);
  if (StartsWith(p, "\\\\.\\")) return false;
  return StartsWith(p, "\\\\") && IsServerShare(p + 2);
}

template <class Char>
bool IsAbsolute(const Char* p) {
  if (StartsWith(p, "\\\\?\\") && IsDriveRooted(p + 4)) return true;
  return IsDriveRooted(p) || IsUnc(p);
}

bool IsUtf8(const char* text) { return Unicode_LengthInCodePoints(text) >= 0; }

}  // namespace

bool ExpandLocation(const char* text, std::string* expanded, DWORD* err) {
  if (std::strchr(text, '%') == nullptr) {  // nothing to expand
    *expanded = text;
    return true;
  }
  UniqueWStr wide = ToWide(text);
  if (!wide) {
    *err = ERROR_NO_UNICODE_TRANSLATION;
    return false;
  }
  DWORD needed = ExpandEnvironmentStringsW(wide.Get(), nullptr, 0);
  if (needed == 0) {
    *err = GetLastError();
    return false;
  }
  WString buffer(needed, 0);
  DWORD got = ExpandEnvironmentStringsW(wide.Get(), buffer.data(), needed);
  if (got == 0 || got > needed) {
    *err = got == 0 ? GetLastError() : static_cast<DWORD>(ERROR_MORE_DATA);
    return false;
  }
  buffer.resize(WLen(buffer.c_str()));
  UniqueCStr utf8(Unicode_AllocWithLength(buffer.data(), static_cast<int64_t>(buffer.size() * sizeof(WCHAR)),
                                          OLTOOLS_ENCODING_UTF16LE));
  if (!utf8) {
    *err = ERROR_NO_UNICODE_TRANSLATION;
    return false;
  }
  *expanded = utf8.Get();
  return true;
}

bool IsAbsoluteLocation(const char* path) { return IsUtf8(path) && IsAbsolute(path); }

bool IsAbsoluteUncLocation(const char* path) { return IsUtf8(path) && IsUnc(path); }

bool LiesBelow(const char* path, const char* root, RootMatch match) {
  if (!UncPathHasPrefix(path, root)) return false;
  if (match == RootMatch::kTextual) return true;
  int64_t rootLength = Unicode_LengthInCodePoints(root);
  if (rootLength > 0 && Unicode_CompareRange(root, rootLength - 1, 1, "\\", 0, 1, false) == 0) --rootLength;
  int64_t pathLength = Unicode_LengthInCodePoints(path);
  if (pathLength == rootLength) return true;
  return Unicode_CompareRange(path, rootLength, 1, "\\", 0, 1, false) == 0;
}

}  // namespace yu
