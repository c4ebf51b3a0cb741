// Stub.
#include "logOff.h"
namespace yu {
bool YUPlatformPostRedirection(bool, bool) { return true; }
void DisplayMessageAndLogUserOff() {}
unsigned DisplayMessageAndLogUserOffThread(void*) { return 0; }
int32_t PromptsInProgressForTest() { return 0; }
bool UserCanceledForTest() { return false; }
void ResetLogOffForTest() {}
}
