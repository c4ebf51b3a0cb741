// The log-off prompt after a batch of shell folder changes.
#pragma once

#include <cstdint>

namespace yu {

bool YUPlatformPostRedirection(bool redirected, bool restored);
void DisplayMessageAndLogUserOff();
unsigned DisplayMessageAndLogUserOffThread(void* arg);

// Test-only views of the prompt state, and a reset as in a fresh process.
int32_t PromptsInProgressForTest();
bool UserCanceledForTest();
void ResetLogOffForTest();

}  // namespace yu
