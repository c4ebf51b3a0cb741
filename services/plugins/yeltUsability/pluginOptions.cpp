// The host's switches: the desktop link of the shared-folders root (service container) and
// its drive mapping (user container). Each handler answers its own option only.
#include <cstring>

#include "pluginFrame.h"
#include "oltools/oltools.h"
#include "yeltUsability.h"

namespace {

constexpr char kLinkNameId[] = "@&!*@*@(sharedfolders.name)Orlavi Shared Folders";

// "1" and "0" count only as the whole value: "01", "1 " and "" are other values.
bool Is(const char* text, const char* expected) {
  return text != nullptr && std::strcmp(text, expected) == 0;
}

// The link's name as the catalog gives it now; the catalog owns it.
const char* LinkName() { return OLTools_GetString(kYUPluginDomain, kLinkNameId); }

}  // namespace

// "linkRootYeltShare": "1" links, "0" unlinks; any other value or option answers false.
extern "C" gboolean YUPluginServiceSetOption(gpointer, AgentAppContext*, const gchar* option,
                                             const gchar* value, gpointer) {
  if (!Is(option, "linkRootYeltShare")) return FALSE;
  if (Is(value, "1")) return YUPlatformLinkRootShare(LinkName()) ? TRUE : FALSE;
  if (Is(value, "0")) return YUPlatformUnlinkRootShare(LinkName()) ? TRUE : FALSE;
  return FALSE;
}

// "mapRootYeltShare": "1" maps, "0" unmaps; any other value is accepted and ignored, any
// other option answers false.
extern "C" gboolean YUPluginUserSetOption(gpointer, AgentAppContext*, const gchar* option,
                                          const gchar* value, gpointer) {
  if (!Is(option, "mapRootYeltShare")) return FALSE;
  if (Is(value, "1")) return YUPlatformMapRootShare() ? TRUE : FALSE;
  if (Is(value, "0")) return YUPlatformUnmapRootShare() ? TRUE : FALSE;
  return TRUE;
}
