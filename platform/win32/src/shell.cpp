// Stub: to be replaced by the emulation of these calls.
#include "internal.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) { return 0; }
HRESULT WINAPI SHSetFolderPathW(int csidl, HANDLE hToken, DWORD dwFlags, LPCWSTR pszPath) { return 0; }
BOOL WINAPI PathUnExpandEnvStringsW(LPCWSTR pszPath, LPWSTR pszBuf, UINT cchBuf) { return 0; }
}
