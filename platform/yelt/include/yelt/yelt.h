// The share helper library (yelt.dll): the shared-folders root and share-name escaping.
#pragma once

#include <cstdint>

#include "yuExport.h"

extern "C" {
// On true *root holds the shared-folders root (UTF-8, C heap); the caller releases whatever
// *root holds afterwards, on both answers.
YU_YELT_API bool YeltHlpr_QuerySharesDefaultRootPath(char** root);
YU_YELT_API bool YeltHlpr_ReadRegistryDefaultRootPath(char** root);
YU_YELT_API void YeltHlpr_FreeSharesRootPath(char* root);
// 0: the name is used unchanged; n > 0: the escaped name with its NUL fits in n + 4 bytes.
YU_YELT_API int32_t YeltEscape_GetSize(const char* name, int32_t length);
// Writes the escaped, NUL-terminated name into buf (never more than bufSize bytes); true on
// success.
YU_YELT_API bool YeltEscape_Do(const char* name, int32_t length, int32_t bufSize, char* buf);
}
