// Stub: to be replaced by the emulation of these calls.
#include "internal.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {
LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) { return 0; }
LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) { return 0; }
LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) { return 0; }
LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) { return 0; }
LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return 0; }
LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return 0; }
LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime) { return 0; }
LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) { return 0; }
LONG WINAPI RegCloseKey(HKEY hKey) { return 0; }
DWORD WINAPI GetLastError(void) { return 0; }
void WINAPI SetLastError(DWORD code) {}
BOOL WINAPI GetProfileType(DWORD* dwFlags) { return 0; }
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) { return 0; }
}
