// Stub: to be replaced by the shell link class.
#include "internal.h"
namespace win32emu::detail {
HRESULT CreateShellLinkObject(REFIID, void** ppv) { *ppv = nullptr; return REGDB_E_CLASSNOTREG; }
}
