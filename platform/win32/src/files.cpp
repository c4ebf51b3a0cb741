// Stub: to be replaced by the emulation of these calls.
#include "internal.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {
BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) { return 0; }
BOOL WINAPI PathFileExistsW(LPCWSTR pszPath) { return 0; }
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) { return 0; }
}
