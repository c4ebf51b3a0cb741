// Stub: replaced by the agent service stand-in.
#include "agentRecords.h"
