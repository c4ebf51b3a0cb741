// Stub: to be replaced by the emulation of these calls.
#include "internal.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {
DWORD WINAPI WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource, LPHANDLE lphEnum) { return 0; }
DWORD WINAPI WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize) { return 0; }
DWORD WINAPI WNetCloseEnum(HANDLE hEnum) { return 0; }
DWORD WINAPI WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName, DWORD dwFlags) { return 0; }
DWORD WINAPI WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce) { return 0; }
DWORD WINAPI WNetGetConnectionW(LPCWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnLength) { return 0; }
DWORD WINAPI WNetGetLastErrorW(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD nErrorBufSize, LPWSTR lpNameBuf, DWORD nNameBufSize) { return 0; }
DWORD WINAPI GetLogicalDrives(void) { return 0; }
DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) { return 0; }
}
