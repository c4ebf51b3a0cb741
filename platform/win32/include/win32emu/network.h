// Controls of the emulated network provider (test-only and tool-only; plugin code never
// includes this). The provider's settings are in Settings (guest.h); these are the session
// events and shortcuts for seeding and inspecting connections.
//
// Decisions of the emulation, where Windows leaves room or the tests need one:
// - A letter is "connected" when Guest::connections holds it with connected = true, and
//   "remembered" when the current user's hive has "Network\<letter>". A remembered letter
//   without a connected entry is remembered-but-disconnected.
// - Reachable remote names: the shared-folders root and "<root>\<listed share>", letter case
//   ignored and one trailing backslash ignored, while the redirector runs. Anything else
//   gives ERROR_BAD_NET_NAME; with the redirector stopped every name gives ERROR_BAD_NETPATH.
// - File calls on UNC paths (PathFileExistsW, DeleteFileW, FindFirstFileW, IPersistFile::Save)
//   are answered by the redirector too: the root, the folders above it on its share and each
//   listed share below it are folders that hold nothing else; anything else on the root's
//   share is ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND below a missing folder), another share
//   of its server ERROR_BAD_NET_NAME, another server or a stopped redirector ERROR_BAD_NETPATH.
//   The shares take no file of the guest's (IPersistFile::Save: E_ACCESSDENIED).
// - A cancel without CONNECT_UPDATE_PROFILE of a remembered-but-disconnected letter has
//   nothing to disconnect: ERROR_NOT_CONNECTED, and the letter stays remembered.
// - WNetGetConnectionW of a local (non-network) drive gives ERROR_NOT_CONNECTED.
// - WNetCloseEnum releases the handle even when a fault makes it answer an error.
// - CharUpperBuffW upper-cases ASCII and Latin-1 letters (U+00FF becomes U+0178; U+00DF and
//   U+00B5 stay); a fault makes it answer the armed value without touching the text.
#pragma once

#include <optional>
#include <string>

#include "yuExport.h"

namespace win32emu {

// The user logs off: connections that are not remembered end, remembered ones stay listed
// as disconnected (Windows brings them back at the next log-on).
YU_API void LogOffNetwork();

// The user logs on: every remembered connection whose remote name can be reached comes back
// connected; the others stay disconnected.
YU_API void LogOnNetwork();

// Seeds a connection directly, as if made earlier: remembered writes "Network\<letter>" into
// the current user's hive, connected lists it in the session.
YU_API void SeedConnection(char16_t letter, const std::u16string& remote, bool remembered,
                           bool connected);

// The remote name remembered for a letter ("RemotePath"), or none.
YU_API std::optional<std::u16string> RememberedRemote(char16_t letter);

// The remote name of a connected letter, or none.
YU_API std::optional<std::u16string> ConnectedRemote(char16_t letter);

// Emulated network calls running on this thread right now (0 outside them). Tests use it to
// tell the emulation's own work from that of its caller.
YU_API int NetworkCallDepth();

}  // namespace win32emu
