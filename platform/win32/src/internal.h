// Shared internals of the Win32 emulation (not part of its interface).
#pragma once

#include <string>

#include "testkit/kit.h"
#include "win32emu/guest.h"
#include "win32emu/windows.h"

namespace win32emu::detail {

// Creates the shell link object (CLSID_ShellLink) for CoCreateInstance.
HRESULT CreateShellLinkObject(REFIID riid, void** ppv);
// Creates the known-folder manager (CLSID_KnownFolderManager) for CoCreateInstance.
HRESULT CreateKnownFolderManager(REFIID riid, void** ppv);
// True when COM was initialised on the calling thread.
bool ComInitializedOnThisThread();

// Trace texts.
inline std::string W(const WCHAR* s) { return s ? "\"" + kit::Utf16ToUtf8Lossy(s) + "\"" : "null"; }

}  // namespace win32emu::detail
