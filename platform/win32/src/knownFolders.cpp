// Stub: to be replaced by the known-folder manager.
#include "internal.h"
namespace win32emu::detail {
HRESULT CreateKnownFolderManager(REFIID, void** ppv) { *ppv = nullptr; return REGDB_E_CLASSNOTREG; }
bool ComInitializedOnThisThread() { return false; }
}
