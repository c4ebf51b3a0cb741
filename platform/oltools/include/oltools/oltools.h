// The support library of the agent's maker (oltools.dll): logging, strings and encodings,
// registry and shell-folder wrappers, the message catalog and the OS type. Text is
// NUL-terminated UTF-8 unless UTF-16 is said; returned strings are new, on the C heap, and
// freed by the caller with free(), unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yuExport.h"
#include "yuWindows.h"

#define OLTOOLS_ENCODING_ASCII 0     // 8-bit plain ASCII
#define OLTOOLS_ENCODING_UTF16LE 1   // UTF-16 little-endian

// OS-type codes of Hostinfo_GetOSType, ordered by release.
#define OLTOOLS_OS_WIN2000 5
#define OLTOOLS_OS_WINXP 6
#define OLTOOLS_OS_WIN2003 7
#define OLTOOLS_OS_WINVISTA 8
#define OLTOOLS_OS_WIN2008 9
#define OLTOOLS_OS_WIN7 10
#define OLTOOLS_OS_WIN8 11
#define OLTOOLS_OS_WIN81 12
#define OLTOOLS_OS_WIN10 13
#define OLTOOLS_OS_WIN11 14
#define OLTOOLS_OS_UNKNOWN 99999

// Windows error codes that the registry and shell wrappers answer besides the Reg* codes.
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L  // a text isn't valid UTF-8 / UTF-16
#endif
#ifndef ERROR_INVALID_DATATYPE
#define ERROR_INVALID_DATATYPE 1804L  // the value is not of a type the wrapper reads
#endif

// Our formats are GNU printf's (plus %S for UTF-16), also in the Windows build.
#if defined(_WIN32) && !defined(__clang__)
#define OLTOOLS_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define OLTOOLS_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

extern "C" {

// printf-style; %S takes UTF-16 text (which the compiler's printf check would refuse, so these
// three carry no format attribute). Formats start with "%s: " and the reporter's name.
YU_OLTOOLS_API void Debug(const char* fmt, ...);
YU_OLTOOLS_API void Log(const char* fmt, ...);
[[noreturn]] YU_OLTOOLS_API void Panic(const char* fmt, ...);

// UTF-8 text converted to `encoding` (1: UTF-16LE with a NUL code unit), or null.
YU_OLTOOLS_API void* Unicode_GetAllocBytes(const char* text, int32_t encoding);
// A UTF-8 copy of `buffer` in `encoding` (1: UTF-16LE, 0: ASCII), `lengthInBytes` bytes or
// -1 up to the NUL; null when it can't be converted.
YU_OLTOOLS_API char* Unicode_AllocWithLength(const void* buffer, int64_t lengthInBytes, int32_t encoding);
// 0 when the ranges are equal (code points; length -1: to the end).
YU_OLTOOLS_API int32_t Unicode_CompareRange(const char* a, int64_t aStart, int64_t aLength, const char* b,
                                    int64_t bStart, int64_t bLength, bool ignoreCase);
// Code-point index of the first occurrence, -1 when none.
YU_OLTOOLS_API int64_t Unicode_FindSubstrInRange(const char* text, int64_t start, int64_t length,
                                         const char* sought, int64_t soughtStart,
                                         int64_t soughtLength);
// Length in code points; -1 for invalid UTF-8.
YU_OLTOOLS_API int64_t Unicode_LengthInCodePoints(const char* text);
// The concatenation of the texts up to a null one.
YU_OLTOOLS_API char* Unicode_Join(const char* first, ...);
YU_OLTOOLS_API char* Unicode_Format(const char* fmt, ...) OLTOOLS_PRINTF(1, 2);

// UTF-16 printf: %S takes UTF-16 text. *length (when given) receives the code units.
YU_OLTOOLS_API WCHAR* Str_Aswprintf(size_t* length, const WCHAR* fmt, ...);

// Skips delimiters at *index, returns the run of other bytes and leaves *index on the byte
// after it; null when none is left.
YU_OLTOOLS_API char* StrUtil_GetNextToken(uint32_t* index, const char* text, const char* delimiters);
// The same, read as a strict decimal unsigned 32-bit number.
YU_OLTOOLS_API bool StrUtil_GetNextUintToken(uint32_t* value, uint32_t* index, const char* text,
                                     const char* delimiters);

YU_OLTOOLS_API void* UtilSafeMalloc0(size_t size);              // never null
YU_OLTOOLS_API void* UtilSafeCalloc0(size_t count, size_t size);  // zero-filled; may be null
YU_OLTOOLS_API char* UtilSafeStrdup0(const char* text);         // never null

// Registry: 0 (ERROR_SUCCESS) or the Windows error code.
YU_OLTOOLS_API LONG WinReg_GetSZ(HKEY root, const char* subkey, const char* valueName, char** out);
YU_OLTOOLS_API LONG WinReg_GetSZEx(HKEY root, const char* subkey, const char* valueName, DWORD flags,
                           char** out, DWORD* typeOut);
YU_OLTOOLS_API LONG WinReg_SetSZEx(HKEY root, const char* subkey, const char* valueName, const char* data,
                           DWORD type);
YU_OLTOOLS_API LONG WinReg_GetDWORD(HKEY root, const char* subkey, const char* valueName, DWORD* out);
YU_OLTOOLS_API LONG WinReg_SetDWORD(HKEY root, const char* subkey, const char* valueName, DWORD value);
YU_OLTOOLS_API LONG WinReg_DeleteValue(HKEY root, const char* subkey, const char* valueName);

// UTF-8 faces of SHGetFolderPathW / SHSetFolderPathW.
YU_OLTOOLS_API HRESULT Win32U_SHGetFolderPath(HWND owner, int folder, HANDLE token, DWORD flags,
                                      char** pathOut);
YU_OLTOOLS_API HRESULT Win32U_SHSetFolderPath(int folder, HANDLE token, DWORD flags, const char* path);
// The path with its leading part replaced by an environment reference, or null.
YU_OLTOOLS_API char* Win32U_PathUnExpandEnvStrings(const char* path);

// "@&!*@*@(key)default" → the key's localized text, else the default. Owned by the library.
YU_OLTOOLS_API const char* OLTools_GetString(const char* domain, const char* msgid);

YU_OLTOOLS_API int32_t Hostinfo_GetOSType(void);

}  // extern "C"
