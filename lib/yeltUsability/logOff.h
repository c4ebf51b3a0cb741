// The log-off prompt after a batch of shell folder changes.
#pragma once

#include <cstdint>

#include "yuWindows.h"

namespace yu {

bool PostRedirection(bool redirected, bool restored);
void DisplayMessageAndLogUserOff();
// A thread start routine of _beginthreadex.
unsigned WINAPI DisplayMessageAndLogUserOffThread(void* arg);

// Test-only views of the prompt state, and a reset as in a fresh process.
int32_t PromptsInProgressForTest();
bool UserCanceledForTest();
void ResetLogOffForTest();

}  // namespace yu
