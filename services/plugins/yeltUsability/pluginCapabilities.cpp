// The guest capabilities each container offers the host, computed afresh on every query.
#include "pluginFrame.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsGlib.h"
#include "yeltUsability.h"

namespace {

// The host knows a capability by its index alone: kind 2, no name, value 1.
constexpr CapabilityEntry Capability(uint32_t index) { return {2, nullptr, index, 1}; }

// The host's numbers for what the containers offer, in the order they are reported.
constexpr uint32_t kLinkRootShare = 12;  // the desktop link of the shared-folders root
constexpr uint32_t kMapRootShare = 13;   // the drive mapping of the shared-folders root
// Redirection of the shell folders: the host asks for it under five numbers of its own.
constexpr uint32_t kShellRedirection1 = 8;
constexpr uint32_t kShellRedirection2 = 9;
constexpr uint32_t kShellRedirection3 = 10;
constexpr uint32_t kShellRedirection4 = 11;
constexpr uint32_t kShellRedirection5 = 29;
constexpr uint32_t kKnownFolderRedirection = 28;  // the known-folder one (Downloads), on later Windows

constexpr CapabilityEntry kUserShellRedirection[] = {
    Capability(kShellRedirection1), Capability(kShellRedirection2), Capability(kShellRedirection3),
    Capability(kShellRedirection4), Capability(kShellRedirection5),
};
constexpr CapabilityEntry kUserKnownFolderRedirection[] = {Capability(kKnownFolderRedirection)};

// The OS-type code from which the known-folder redirection is offered.
constexpr int32_t kFirstKnownFolderOsType = OLTOOLS_OS_WINVISTA;

void Append(GArray* array, const CapabilityEntry* entries, guint count) {
  g_array_insert_vals(array, array->len, entries, count);
}

}  // namespace

// Service container: the desktop link of the shared-folders root, always.
extern "C" GArray* YUPluginServiceCapabilities(gpointer, AgentAppContext*, gboolean, gpointer) {
  const CapabilityEntry entry = Capability(kLinkRootShare);
  return OLTools_WrapArray(&entry, sizeof(CapabilityEntry), 1);
}

// User container: the drive mapping always; shell folder redirection only while the user's
// profile and the guest's pending reboots allow it.
extern "C" GArray* YUPluginUserCapabilities(gpointer, AgentAppContext*, gboolean, gpointer) {
  const CapabilityEntry entry = Capability(kMapRootShare);
  GArray* array = OLTools_WrapArray(&entry, sizeof(CapabilityEntry), 1);
  if (!YUPlatformCanRedirectShell()) return array;

  Append(array, kUserShellRedirection, G_N_ELEMENTS(kUserShellRedirection));
  if (Hostinfo_GetOSType() >= kFirstKnownFolderOsType) {
    Append(array, kUserKnownFolderRedirection, G_N_ELEMENTS(kUserKnownFolderRedirection));
  }
  return array;
}
