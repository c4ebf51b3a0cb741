// Registry data the plugin reads back, any type and any bytes: "mappedDriveLetter" (unmap),
// the remembered root share (its reader, the prefix test and a mapping that compares with
// it), "Components" (the redirection test) and a folder's backup and recorded location
// (restore and redirect). The first byte picks the value, the second its type; the rest is
// the data.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzzGuest.h"
#include "mapLinkRootShare/rootShare.h"
#include "sharePaths.h"
#include "win32emu/network.h"

namespace {

constexpr char16_t kPluginKey[] = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability";
constexpr char16_t kUsf[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

void Put(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name, DWORD type,
         std::vector<uint8_t> data) {
  std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
  hive.Walk(key, true)->SetValue(name, type, std::move(data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzguest::SetUpOnce([] {
    YUPlatformMapRootShare();  // Z: to the root, recorded, and the root remembered
    bool changed = false;
    YUPlatformRedirectShellToYelt("desktop", "public", &changed);
  });
  if (size < 2) return 0;
  win32emu::Guest& g = win32emu::TheGuest();
  const DWORD type = data[1] % 12;  // REG_NONE .. REG_QWORD
  std::vector<uint8_t> bytes(data + 2, data + size);
  bool changed = false;
  switch (data[0] % 5) {
    case 0:
      Put(g.CurrentUserHive(), kPluginKey, u"mappedDriveLetter", type, bytes);
      YUPlatformUnmapRootShare();
      break;
    case 1: {
      Put(g.CurrentUserHive(), std::u16string(kPluginKey) + u"\\MRU RootShare", u"", type, bytes);
      std::free(yu::GetSharesMRURootPathW());
      yu::UncPathContainsMRURootShare("\\\\yeltsrv\\Shared Folders\\public");
      YUPlatformRestoreShell("desktop", &changed);
      YUPlatformMapRootShare();
      break;
    }
    case 2:
      Put(g.hklm, u"SOFTWARE\\Orlavi, Inc.\\NeedReboot", u"Components", type, bytes);
      YUPlatformCanRedirectShell();
      break;
    case 3:
      Put(g.CurrentUserHive(), std::u16string(kPluginKey) + u"\\Shell Folder Backup", u"Desktop", type, bytes);
      YUPlatformRestoreShell("desktop", &changed);
      break;
    case 4:
      Put(g.CurrentUserHive(), kUsf, u"My Pictures", type, bytes);
      YUPlatformRedirectShellToYelt("pictures", "media", &changed);
      YUPlatformRestoreShell("pictures", &changed);
      break;
  }
  fuzzguest::Finish();
  return 0;
}
