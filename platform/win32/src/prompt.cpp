// Stub: to be replaced by the emulation of these calls.
#include "internal.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {
int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) { return 0; }
BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) { return 0; }
uintptr_t WINAPI _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start_address)(void*), void* arglist, unsigned initflag, unsigned* thrdaddr) { return 0; }
BOOL WINAPI CloseHandle(HANDLE hObject) { return 0; }
}
namespace win32emu {
void SetMainThread() {}
void HoldMessageBoxes(bool) {}
void WaitForMessageBox() {}
void ReleaseMessageBox(int) {}
int RunningThreads() { return 0; }
void WaitForThreads() {}
}
