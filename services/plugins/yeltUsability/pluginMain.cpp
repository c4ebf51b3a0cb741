// Stub: replaced by the plugin entry.
#include "agentRecords.h"
extern "C" PluginRegistration* ToolsOnLoad(AgentAppContext*) { return nullptr; }
