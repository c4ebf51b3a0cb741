// Stub: to be replaced by the emulation of these calls.
#include "internal.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) { return 0; }
void WINAPI CoUninitialize(void) {}
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) { return 0; }
LPVOID WINAPI CoTaskMemAlloc(size_t cb) { return nullptr; }
void WINAPI CoTaskMemFree(LPVOID pv) {}
}
