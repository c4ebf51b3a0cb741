// Stub: replaced by the support library's sources.
#include <cstdlib>
#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"
extern "C" {
// The arguments after fmt are never read, so a mismatched format goes unnoticed and no line is
// kept for CapturedLines.
void Debug(const char* fmt, ...) {}
void Log(const char* fmt, ...) {}
// Control never comes back, so callers may treat the code after it as unreachable; the message is
// not printed.
void Panic(const char* fmt, ...) { std::abort(); }
void* Unicode_GetAllocBytes(const char* text, int32_t encoding) { return nullptr; }
char* Unicode_AllocWithLength(const void* buffer, int64_t lengthInBytes, int32_t encoding) { return nullptr; }
// 1 means unequal, even for two identical texts; 0 would claim a match.
int32_t Unicode_CompareRange(const char* a, int64_t aStart, int64_t aLength, const char* b, int64_t bStart, int64_t bLength, bool ignoreCase) { return 1; }
int64_t Unicode_FindSubstrInRange(const char* text, int64_t start, int64_t length, const char* sought, int64_t soughtStart, int64_t soughtLength) { return -1; }
// -1 marks failure, since 0 is the valid length of an empty text.
int64_t Unicode_LengthInCodePoints(const char* text) { return -1; }
char* Unicode_Join(const char* first, ...) { return nullptr; }
char* Unicode_Format(const char* fmt, ...) { return nullptr; }
// *length stays unwritten, so test the result for null before reading it.
WCHAR* Str_Aswprintf(size_t* length, const WCHAR* fmt, ...) { return nullptr; }
// Null ends a caller's token loop at once; *index does not move.
char* StrUtil_GetNextToken(uint32_t* index, const char* text, const char* delimiters) { return nullptr; }
bool StrUtil_GetNextUintToken(uint32_t* value, uint32_t* index, const char* text, const char* delimiters) { return false; }
// malloc(0) may return null, so a size of 0 asks for 1 byte and null can only mean failure.
void* UtilSafeMalloc0(size_t size) { return std::malloc(size ? size : 1); }
// Each zero is raised separately: count 0 with size 8 becomes calloc(1, 8).
void* UtilSafeCalloc0(size_t count, size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
char* UtilSafeStrdup0(const char* text) { return nullptr; }
// 2 is ERROR_FILE_NOT_FOUND, the answer for a missing key or value; *out is untouched.
LONG WinReg_GetSZ(HKEY root, const char* subkey, const char* valueName, char** out) { return 2; }
LONG WinReg_GetSZEx(HKEY root, const char* subkey, const char* valueName, DWORD flags, char** out, DWORD* typeOut) { return 2; }
// 5 is ERROR_ACCESS_DENIED; nothing is stored.
LONG WinReg_SetSZEx(HKEY root, const char* subkey, const char* valueName, const char* data, DWORD type) { return 5; }
LONG WinReg_GetDWORD(HKEY root, const char* subkey, const char* valueName, DWORD* out) { return 2; }
LONG WinReg_SetDWORD(HKEY root, const char* subkey, const char* valueName, DWORD value) { return 5; }
LONG WinReg_DeleteValue(HKEY root, const char* subkey, const char* valueName) { return 2; }
HRESULT Win32U_SHGetFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, char** pathOut) { return E_FAIL; }
HRESULT Win32U_SHSetFolderPath(int folder, HANDLE token, DWORD flags, const char* path) { return E_FAIL; }
char* Win32U_PathUnExpandEnvStrings(const char* path) { return nullptr; }
// A literal with static storage: callers must not free it.
const char* OLTools_GetString(const char* domain, const char* msgid) { return ""; }
int32_t Hostinfo_GetOSType(void) { return 99999; }
}
namespace oltools::test {
void ResetForTest() {}
std::vector<std::string> CapturedLines() { return {}; }
void SetLineSink(std::function<void(const char*, const std::string&)>) {}
bool LoadCatalog(const std::string&, const std::string&, std::string*) { return false; }
void SetTranslation(const std::string&, const std::string&, const std::string&) {}
// The hook is dropped, so a test can't leave Panic by throwing.
void SetPanicHook(std::function<void(const std::string&)>) {}
}
