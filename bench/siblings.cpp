// Many sibling keys, and many values in one key, at each layer that finds a child key or a
// value by name: the emulated registry's calls, and olagent's load (its .reg import) and save
// (its export) of a hive.
#include <string>
#include <utility>
#include <vector>

#include "regfile.h"
#include "scenarios.h"
#include "testkit/kit.h"
#include "win32emu/guest.h"
#include "win32emu/windows.h"

namespace yubench {
namespace {

constexpr char16_t kParent[] = u"Software\\Siblings";
constexpr char16_t kValuesKey[] = u"Software\\Many values";

// N names "PREFIX 0" ... "PREFIX N-1", and the same names in another spelling (the first
// letter in the other case), which the registry must find as the same.
struct Spellings {
  Spellings(const std::string& prefix, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      std::string name = prefix + " " + std::to_string(i);
      names.emplace_back(name.begin(), name.end());
      others.push_back(names.back());
      others.back()[0] = static_cast<char16_t>(names.back()[0] ^ 0x20);
    }
  }
  std::vector<std::u16string> names;
  std::vector<std::u16string> others;
};

// The user's key Software\NAME and its subtree gone, outside the measured request.
void DropUserKey(const char16_t* name) {
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  if (win32emu::RegKey* software = g.userHive.Walk(u"Software")) software->RemoveChild(name);
  kit::ClearTrace();
}

// One olagent run's work on a hive: its .reg text read (the load) and written again (the
// save); Imported() tells whether the load put everything where it belongs.
class ImportAndSave : public Scenario {
 public:
  ImportAndSave(int64_t n, std::string text) : n_(n), text_(std::move(text)) {}
  int64_t Items() const override { return n_; }
  void Run() override {
    win32emu::Guest& g = win32emu::TheGuest();
    std::string why;
    imported_ = olagent::ImportReg(text_, g, &why);
    olagent::ExportItem hive{olagent::KeyRef{olagent::Hive::User, {}}, &g.userHive};
    saved_ = olagent::ExportReg(g, {hive}).size();
  }
  std::string Check() override {
    if (!imported_) return "the import failed";
    std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
    if (std::string why = Imported(); !why.empty()) return why;
    return saved_ > text_.size() ? std::string() : "the save is shorter than the import";
  }

 protected:
  virtual std::string Imported() const = 0;  // called with the guest locked
  int64_t n_;

 private:
  std::string text_;
  bool imported_ = false;
  size_t saved_ = 0;
};

// N keys created side by side with RegCreateKeyExW, each opened again by another spelling
// of its name, and all of them listed with RegEnumKeyExW.
class RegistrySiblings : public Scenario {
 public:
  explicit RegistrySiblings(int64_t n) : n_(n), spellings_("Sibling key", n) {}
  int64_t Items() const override { return n_; }
  void Prepare() override { DropUserKey(u"Siblings"); }
  // The names are made beforehand: the request holds the registry's work alone.
  void Run() override {
    ok_ = 0;
    HKEY parent = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kParent, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent, nullptr) != 0) {
      return;
    }
    for (const std::u16string& name : spellings_.names) {
      HKEY k = nullptr;
      if (RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == 0) {
        RegCloseKey(k);
      }
    }
    for (const std::u16string& name : spellings_.others) {
      HKEY k = nullptr;
      if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &k) == 0) {
        RegCloseKey(k);
        ++ok_;
      }
    }
    WCHAR name[64];
    for (DWORD i = 0;; ++i) {
      DWORD cch = 64;
      if (RegEnumKeyExW(parent, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
      ++ok_;
    }
    RegCloseKey(parent);
  }
  std::string Check() override {
    return ok_ == 2 * n_ ? std::string() : std::to_string(ok_) + " of " + std::to_string(2 * n_) + " opened and listed";
  }

 private:
  int64_t n_;
  Spellings spellings_;
  int64_t ok_ = 0;
};

// One olagent run's work on a hive of N sibling keys with a value each: the hive's .reg text
// read (the load) and written again (the save).
class ImportSiblings : public ImportAndSave {
 public:
  explicit ImportSiblings(int64_t n) : ImportAndSave(n, Text(n)) {}
  void Prepare() override { DropUserKey(u"Siblings"); }

 private:
  static std::string Text(int64_t n) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int64_t i = 0; i < n; ++i) {
      text += "[HKEY_CURRENT_USER\\Software\\Siblings\\Sibling key " + std::to_string(i) + "]\r\n";
      text += "\"value\"=dword:" + std::to_string(10000000 + i % 10000000) + "\r\n\r\n";
    }
    return text;
  }
  std::string Imported() const override {
    const win32emu::RegKey* parent = win32emu::TheGuest().userHive.Walk(kParent);
    return parent && parent->subkeys.size() == static_cast<size_t>(n_) ? std::string() : "not every key was imported";
  }
};

// N values written into one key with RegSetValueExW, each read again by another spelling of
// its name, and all of them listed with RegEnumValueW.
class RegistryValues : public Scenario {
 public:
  explicit RegistryValues(int64_t n) : n_(n), spellings_("Value", n) {}
  int64_t Items() const override { return n_; }
  void Prepare() override { DropUserKey(u"Many values"); }
  void Run() override {
    ok_ = 0;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kValuesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
      return;
    }
    for (int64_t i = 0; i < n_; ++i) {
      const DWORD data = static_cast<DWORD>(i);
      RegSetValueExW(key, spellings_.names[i].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    }
    for (const std::u16string& name : spellings_.others) {
      DWORD data = 0, cb = sizeof data;
      if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &cb) == 0) ++ok_;
    }
    WCHAR name[64];
    for (DWORD i = 0;; ++i) {
      DWORD cch = 64;
      if (RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
      ++ok_;
    }
    RegCloseKey(key);
  }
  std::string Check() override {
    return ok_ == 2 * n_ ? std::string() : std::to_string(ok_) + " of " + std::to_string(2 * n_) + " read and listed";
  }

 private:
  int64_t n_;
  Spellings spellings_;
  int64_t ok_ = 0;
};

// One olagent run's work on a key of N values: the hive's .reg text read and written again.
class ImportValues : public ImportAndSave {
 public:
  explicit ImportValues(int64_t n) : ImportAndSave(n, Text(n)) {}
  void Prepare() override { DropUserKey(u"Many values"); }

 private:
  static std::string Text(int64_t n) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Many values]\r\n";
    for (int64_t i = 0; i < n; ++i) {
      text += "\"Value " + std::to_string(i) + "\"=dword:" + std::to_string(10000000 + i % 10000000) + "\r\n";
    }
    return text + "\r\n";
  }
  std::string Imported() const override {
    const win32emu::RegKey* key = win32emu::TheGuest().userHive.Walk(kValuesKey);
    return key && key->values.size() == static_cast<size_t>(n_) ? std::string() : "not every value was imported";
  }
};

}  // namespace

std::unique_ptr<Scenario> MakeSiblingScenario(const std::string& name, int64_t n) {
  if (name == "siblings_registry") return std::make_unique<RegistrySiblings>(n);
  if (name == "siblings_import") return std::make_unique<ImportSiblings>(n);
  if (name == "values_registry") return std::make_unique<RegistryValues>(n);
  if (name == "values_import") return std::make_unique<ImportValues>(n);
  return nullptr;
}

}  // namespace yubench
