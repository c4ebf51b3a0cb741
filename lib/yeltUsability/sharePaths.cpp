// Share paths below the shared-folders root that the share helper names.
#include "sharePaths.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <string>

#include "locations.h"
#include "oltools/oltools.h"
#include "uniqueRes.h"
#include "yelt/yelt.h"

namespace yu {

const char kDefaultRootShare[] = "\\\\yeltsrv\\Shared Folders";

namespace {

void ReleaseThroughHelper(char* root) noexcept { YeltHlpr_FreeSharesRootPath(root); }

// A root string that one of the share helper's sources handed out, owned from the call on.
// Both sources put it on the C heap, and the caller releases whatever the out-parameter holds
// on every path, also none: through the helper, whose contract asks for the call then too,
// or with free(), which the helper makes equivalent.
template <auto Release>
using HelperRootOf = UniqueRes<char*, Release, OnNone::kRelease>;
using HelperRoot = HelperRootOf<&ReleaseThroughHelper>;
using FreedHelperRoot = HelperRootOf<&yu::detail::FreeCStr>;

// The helper's size answer n promises that the escaped name with its NUL fits in n plus this
// many bytes; the buffer for YeltEscape_Do is that large.
constexpr size_t kEscapeSlack = 4;

// A root counts only when, with its environment references expanded, it is an absolute UNC
// location: an empty one would have every path lie below it, "\\server" or "D:\" would put
// any folder there on a share, and a share path built on a relative one would be relative too.
bool IsShareRoot(const char* root) {
  std::string expanded;
  DWORD err = ERROR_SUCCESS;
  return ExpandLocation(root, &expanded, &err) && IsAbsoluteUncLocation(expanded.c_str());
}

// Asks one of the helper's sources for the root into `root`: true when it answered with one
// that counts. Any other answer counts as the source's false.
template <class Owner>
bool FetchRoot(bool (*source)(char**), Owner& root) {
  bool answered = source(root.Put());
  return answered && root.Get() != nullptr && IsShareRoot(root.Get());
}

}  // namespace

// The shared-folders root (Query source) as UTF-16 for Windows calls, or null.
WCHAR* GetSharesDefaultRootPathW() {
  FreedHelperRoot root;
  if (!FetchRoot(YeltHlpr_QuerySharesDefaultRootPath, root)) {
    Debug("%s: Unable to get YELT Default Root Path.\n", __func__);
    return nullptr;
  }
  auto* wide = static_cast<WCHAR*>(Unicode_GetAllocBytes(root.Get(), OLTOOLS_ENCODING_UTF16LE));
  if (wide == nullptr) Debug("%s: Unable to convert YELT Default Root Path to UTF16.\n", __func__);
  return wide;
}

// The share's UNC path: the root (Registry source), one backslash and the share name, escaped
// when the helper asks for it. Null when the root can't be had or the name can't be escaped;
// the raw name is never used in place of its escaped form.
char* YeltShareToUncPath(const char* share) {
  HelperRoot root;
  if (!FetchRoot(YeltHlpr_ReadRegistryDefaultRootPath, root)) {
    Debug("%s: Cannot get YELT Default Root Path.\n", __func__);
    return nullptr;
  }
  size_t length = std::strlen(share);
  if (length > INT32_MAX) {
    Debug("%s: Cannot escape the share name.\n", __func__);
    return nullptr;
  }
  int32_t n = YeltEscape_GetSize(share, static_cast<int32_t>(length));
  if (n == 0) return Unicode_Format("%s\\%s", root.Get(), share);

  // Sized in size_t and zero-filled, so that no answer of the helper makes the buffer tiny,
  // overflow, or leave it unterminated.
  size_t size = n > 0 ? static_cast<size_t>(n) + kEscapeSlack : 0;
  if (size == 0 || size > INT32_MAX) {
    Debug("%s: Cannot escape the share name.\n", __func__);
    return nullptr;
  }
  UniqueCStr escaped(static_cast<char*>(UtilSafeCalloc0(size, 1)));
  if (!escaped ||
      !YeltEscape_Do(share, static_cast<int32_t>(length), static_cast<int32_t>(size), escaped.Get())) {
    Debug("%s: Cannot escape the share name.\n", __func__);
    return nullptr;
  }
  escaped.Get()[size - 1] = '\0';
  return Unicode_Format("%s\\%s", root.Get(), escaped.Get());
}

bool GetQueryRoot(std::string* root) {
  HelperRoot fetched;
  DWORD err = ERROR_SUCCESS;
  if (!FetchRoot(YeltHlpr_QuerySharesDefaultRootPath, fetched) || !ExpandLocation(fetched.Get(), root, &err)) {
    Debug("%s: Cannot get YELT Default Root Path.\n", "UncPathContainsYeltShare");
    return false;
  }
  return true;
}

Standing CheckBelowYeltShare(const char* path, RootMatch match) {
  std::string root;
  if (!GetQueryRoot(&root)) return Standing::kUnknown;
  return LiesBelow(path, root.c_str(), match) ? Standing::kOnShare : Standing::kLocal;
}

// True when the path lies below the shared-folders root (Query source), both compared as
// Windows reads them back; false also when the root can't be had.
bool UncPathContainsYeltShare(const char* path) {
  std::string expanded;
  DWORD err = ERROR_SUCCESS;
  if (!ExpandLocation(path, &expanded, &err)) expanded = path;
  return CheckBelowYeltShare(expanded.c_str(), RootMatch::kTextual) == Standing::kOnShare;
}

namespace {

// Code points in the server name of a UNC path ("\\server\share..."); 0 when the path isn't
// one (or isn't valid UTF-8).
int64_t UncServerLength(const char* path) {
  if (path[0] != '\\' || path[1] != '\\') return 0;
  int64_t end = Unicode_FindSubstrInRange(path, 2, -1, "\\", 0, 1);
  if (end < 0) end = Unicode_LengthInCodePoints(path);
  return end > 2 ? end - 2 : 0;
}

}  // namespace

bool OnRedirectorServer(const char* path) {
  int64_t length = UncServerLength(path);
  int64_t ownLength = UncServerLength(kDefaultRootShare);
  if (length == 0) return false;
  return Unicode_CompareRange(path, 2, length, kDefaultRootShare, 2, ownLength, true) == 0;
}

// A plain prefix test over code points: letter case counts and no separator is needed after
// the prefix. Text that isn't valid UTF-8 has no length and lies below nothing.
bool UncPathHasPrefix(const char* path, const char* prefix) {
  int64_t pathLength = Unicode_LengthInCodePoints(path);
  int64_t prefixLength = Unicode_LengthInCodePoints(prefix);
  if (pathLength < 0 || prefixLength < 0 || prefixLength > pathLength) return false;
  return Unicode_CompareRange(path, 0, prefixLength, prefix, 0, prefixLength, false) == 0;
}

}  // namespace yu
