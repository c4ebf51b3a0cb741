// The support library calls that kit::Fault can fail, by the names they ask it with.
#include "testkit/kit.h"

namespace {

const kit::CallCatalog kCalls{
    "Hostinfo_GetOSType", "UtilSafeCalloc0", "WinReg_GetSZ", "WinReg_GetSZEx",
    "WinReg_SetSZEx", "WinReg_GetDWORD", "WinReg_SetDWORD", "WinReg_DeleteValue", "Unicode_GetAllocBytes",
    "Unicode_AllocWithLength", "Unicode_Join", "Unicode_Format", "Str_Aswprintf", "Win32U_SHGetFolderPath",
    "Win32U_SHSetFolderPath", "Win32U_PathUnExpandEnvStrings",
};

}  // namespace
