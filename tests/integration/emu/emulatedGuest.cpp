// The integration suite's guest on Linux: the emulated Windows guest, set up and read back
// through its own controls.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "integrationGuest.h"
#include "oltools/oltoolsTest.h"
#include "testkit/kit.h"
#include "testkit/scratchDir.h"
#include "win32emu/guest.h"

namespace {

// The test interface takes narrow strings, while the emulated guest's registry and path functions
// take UTF-16.
std::u16string U16(const std::string& text) {
  WString w = W(text);
  return std::u16string(w.begin(), w.end());
}

// One field of lnkinfo's report ("\tDescription\t\t: text"), or "".
std::string Field(const std::string& report, const std::string& name) {
  // The leading tab ties the match to the start of a field name, so the same word inside another
  // field's text is not taken.
  size_t at = report.find("\t" + name);
  if (at == std::string::npos) return "";
  size_t colon = report.find(": ", at);
  size_t end = report.find('\n', colon);
  // In "\tDescription\t\t: Docs\n" the colon is at 14 and the line end at 20, so 20 - 14 - 2 = 4
  // characters, "Docs", are taken from 16. Without a final line end the length is huge and substr
  // stops at the end of the report.
  return colon == std::string::npos ? "" : report.substr(colon + 2, end - colon - 2);
}

class EmulatedGuest : public TestGuest {
 public:
  const char* Name() const override { return "emulated"; }

  void SetUp() override {
    kit::ResetAll();
    fsRoot_ = kit::MakeScratchDir("yuintegration");
    ASSERT_FALSE(fsRoot_.empty());
    win32emu::ResetGuest(fsRoot_);
    oltools::test::ResetForTest();
  }

  void TearDown() override {
    std::vector<std::string> leaks = kit::LiveLeaks();
    EXPECT_TRUE(leaks.empty()) << "still alive at teardown: " << testing::PrintToString(leaks);
    kit::DropScratchDir(fsRoot_, testing::Test::HasFailure());
    kit::ResetAll();
  }

  void SetSharesRoots(const std::string& queryRoot, const std::string& registryRoot) override {
    // Both roots change under one lock, so code that takes the same mutex never sees one new and
    // one old.
    std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
    win32emu::TheGuest().settings.queryRoot.text = queryRoot;
    win32emu::TheGuest().settings.registryRoot.text = registryRoot;
  }

  std::optional<RawValue> ReadRaw(HKEY hive, const std::string& key, const std::string& name) override {
    std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
    win32emu::RegKey* k = Hive(hive).Walk(U16(key));
    // A missing key and a missing value both end as nullopt, so a caller can't tell them apart.
    win32emu::RegValue* v = k ? k->Value(U16(name)) : nullptr;
    if (v == nullptr) return std::nullopt;
    return RawValue{v->type, v->data};
  }

  void WriteText(HKEY hive, const std::string& key, const std::string& name, DWORD type,
                 const std::string& text) override {
    std::vector<uint8_t> data;
    for (char16_t c : U16(text)) {
      data.push_back(static_cast<uint8_t>(c & 0xFF));
      data.push_back(static_cast<uint8_t>(c >> 8));
    }
    // Registry text is stored as little-endian UTF-16 with its terminator: "Y" becomes 59 00 00
    // 00.
    data.insert(data.end(), {0, 0});
    std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
    Hive(hive).Walk(U16(key), true)->SetValue(U16(name), type, std::move(data));
  }

  void RemoveValue(HKEY hive, const std::string& key, const std::string& name) override {
    std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
    // Nothing happens when the key doesn't exist.
    if (win32emu::RegKey* k = Hive(hive).Walk(U16(key))) k->RemoveValue(U16(name));
  }

  bool FileExists(const std::string& windowsPath) override {
    std::string host = win32emu::HostPath(U16(windowsPath));
    return !host.empty() && std::filesystem::exists(host);
  }

  void WriteFile(const std::string& windowsPath, const std::string& bytes) override {
    std::u16string path = U16(windowsPath);
    // The parent folder is made first, and then it, not the file, is mapped to the host. For
    // C:\a\b.txt the folder is C:\a, and b.txt is appended to its host path.
    ASSERT_TRUE(win32emu::CreateGuestFolder(path.substr(0, path.rfind(u'\\'))));
    std::string host = win32emu::HostPath(path.substr(0, path.rfind(u'\\')));
    ASSERT_FALSE(host.empty()) << windowsPath;
    std::ofstream out(host + "/" + windowsPath.substr(windowsPath.rfind('\\') + 1), std::ios::binary);
    out << bytes;
  }

  // The emulation's links are read as any reader of the published format reads them.
  LinkContents ReadLink(const std::string& windowsPath) override {
    std::string host = win32emu::HostPath(U16(windowsPath));
    std::string report;
    // lnkinfo's error output is merged into the report, so the failure message below shows why no
    // target was found.
    if (FILE* p = popen(("lnkinfo '" + host + "' 2>&1").c_str(), "r")) {
      char buf[512];
      size_t n = 0;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) report.append(buf, n);
      pclose(p);
    }
    LinkContents contents;
    contents.description = Field(report, "Description");
    contents.target = Field(report, "Local path");
    // A link to a share has no local path. Its target is then put together from the share's path,
    // a backslash and the rest of the path, if there is any.
    if (contents.target.empty()) {
      contents.target = Field(report, "Network path");
      std::string suffix = Field(report, "Common path");
      if (!suffix.empty()) contents.target += "\\" + suffix;
    }
    // This records a failure but doesn't return, so the caller still gets the contents, with an
    // empty target.
    if (contents.target.empty()) ADD_FAILURE() << "lnkinfo report without a target:\n" << report;
    return contents;
  }

  bool CopyOut(const std::string& windowsPath, const std::string& hostPath) override {
    std::error_code ec;
    std::filesystem::copy_file(win32emu::HostPath(U16(windowsPath)), hostPath,
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
  }

  std::optional<std::string> Diverges(Divergence) override { return std::nullopt; }

 private:
  // Any hive other than HKEY_LOCAL_MACHINE is taken as the current user's. The reference points
  // into the shared guest, so callers take its mutex first and hold it while they use the key.
  static win32emu::RegKey& Hive(HKEY hive) {
    return hive == HKEY_LOCAL_MACHINE ? win32emu::TheGuest().hklm : win32emu::TheGuest().CurrentUserHive();
  }

  std::string fsRoot_;
};

}  // namespace

TestGuest& TheTestGuest() {
  // Made on the first call and kept until the program ends, so the returned reference stays valid
  // throughout the tests.
  static EmulatedGuest guest;
  return guest;
}
