// The guest capabilities each container offers the host, computed afresh on every query.
#include "pluginFrame.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsGlib.h"
#include "yeltUsability.h"

namespace {

// The host knows a capability by its index alone: kind 2, no name, value 1.
constexpr CapabilityEntry Capability(uint32_t index) { return {2, nullptr, index, 1}; }

constexpr uint32_t kServiceLinkRootShare = 12;
constexpr uint32_t kUserMapRootShare = 13;
// Redirection of the shell folders, and the known-folder one (Downloads) on later Windows.
constexpr CapabilityEntry kUserShellRedirection[] = {
    Capability(8), Capability(9), Capability(10), Capability(11), Capability(29),
};
constexpr CapabilityEntry kUserKnownFolderRedirection[] = {Capability(28)};

// The OS-type code from which the known-folder redirection is offered.
constexpr int32_t kFirstKnownFolderOsType = 8;

void Append(GArray* array, const CapabilityEntry* entries, guint count) {
  g_array_insert_vals(array, array->len, entries, count);
}

}  // namespace

// Service container: the desktop link of the shared-folders root, always.
extern "C" GArray* YUPluginServiceCapabilities(gpointer, AgentAppContext*, gboolean, gpointer) {
  const CapabilityEntry entry = Capability(kServiceLinkRootShare);
  return OLTools_WrapArray(&entry, sizeof(CapabilityEntry), 1);
}

// User container: the drive mapping always; shell folder redirection only while the user's
// profile and the guest's pending reboots allow it.
extern "C" GArray* YUPluginUserCapabilities(gpointer, AgentAppContext*, gboolean, gpointer) {
  const CapabilityEntry entry = Capability(kUserMapRootShare);
  GArray* array = OLTools_WrapArray(&entry, sizeof(CapabilityEntry), 1);
  if (!YUPlatformCanRedirectShell()) return array;

  Append(array, kUserShellRedirection, G_N_ELEMENTS(kUserShellRedirection));
  if (Hostinfo_GetOSType() >= kFirstKnownFolderOsType) {
    Append(array, kUserKnownFolderRedirection, G_N_ELEMENTS(kUserKnownFolderRedirection));
  }
  return array;
}
