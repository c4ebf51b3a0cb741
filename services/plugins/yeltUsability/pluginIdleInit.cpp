// The library's start, once the container's main loop runs.
#include "pluginFrame.h"
#include "oltools/oltools.h"
#include "yeltUsability.h"

// Hands the localized log-off texts to the library and initialises it. Runs once: the false
// answer removes the idle source. The catalog owns the texts; the library copies them.
extern "C" gboolean YUPluginIdleInit(gpointer /*data*/) {
  const char* message = OLTools_GetString(kYUPluginDomain, kLogOffMessageId);
  const char* title = OLTools_GetString(kYUPluginDomain, kLogOffTitleId);
  YUPlatformSetLogOffTexts(message, title);
  if (!YUPlatformInit()) {
    g_log(kYUPluginDomain, G_LOG_LEVEL_WARNING, "Failed to initialize YeltUsability library.");
  }
  return FALSE;
}
