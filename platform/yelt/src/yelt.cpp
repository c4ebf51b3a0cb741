// Stub.
#include "yelt/yelt.h"
extern "C" {
bool YeltHlpr_QuerySharesDefaultRootPath(char**) { return false; }
bool YeltHlpr_ReadRegistryDefaultRootPath(char**) { return false; }
void YeltHlpr_FreeSharesRootPath(char*) {}
int32_t YeltEscape_GetSize(const char*, int32_t) { return 0; }
bool YeltEscape_Do(const char*, int32_t, int32_t, char*) { return false; }
}
