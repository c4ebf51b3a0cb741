// The guest simulator's .reg reader: any bytes (UTF-8 with or without BOM, UTF-16LE with BOM)
// are either refused with a reason and change nothing, or imported; what was imported
// exports and imports again to the same hives, and reads back as a saved generation does.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzzGuest.h"
#include "regfile.h"

namespace {

std::string HivesText(const win32emu::Guest& g) {
  std::vector<olagent::ExportItem> items;
  for (olagent::Hive h : {olagent::Hive::Machine, olagent::Hive::User, olagent::Hive::System}) {
    olagent::ExportItem item;
    item.ref.hive = h;
    item.key = &olagent::HiveKey(const_cast<win32emu::Guest&>(g), h);
    items.push_back(item);
  }
  return olagent::ExportReg(g, items);
}

// What a save writes, a load reads back exactly: each hive's export read as the store reads a
// generation its manifest vouches for (values left as their lines), exported again, and then
// with every key's values read in, gives the same text.
void SavedHivesReadBack(win32emu::Guest& g, const std::string& text) {
  std::vector<std::shared_ptr<const std::string>> files;
  for (olagent::Hive h : {olagent::Hive::Machine, olagent::Hive::User, olagent::Hive::System}) {
    olagent::ExportItem item;
    item.ref.hive = h;
    item.key = &olagent::HiveKey(g, h);
    files.push_back(std::make_shared<const std::string>(olagent::ExportReg(g, {item})));
  }
  for (olagent::Hive h : {olagent::Hive::Machine, olagent::Hive::User, olagent::Hive::System}) {
    olagent::HiveKey(g, h).values.clear();
    olagent::HiveKey(g, h).subkeys.clear();
  }
  for (const auto& file : files) {
    if (!olagent::LoadSavedHive(file, g)) std::abort();
  }
  if (HivesText(g) != text) std::abort();
  std::vector<const win32emu::RegKey*> pending;
  for (olagent::Hive h : {olagent::Hive::Machine, olagent::Hive::User, olagent::Hive::System}) {
    pending.push_back(&olagent::HiveKey(g, h));
  }
  while (!pending.empty()) {
    const win32emu::RegKey* key = pending.back();
    pending.pop_back();
    (void)key->values.size();
    for (const auto& sub : key->subkeys) pending.push_back(sub.get());
  }
  if (HivesText(g) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzguest::SetUpOnce([] {});
  win32emu::Guest& g = win32emu::TheGuest();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static const std::string start = HivesText(g);  // every input starts from the same hives
  std::string why;
  if (!olagent::ImportReg(bytes, g, &why)) {
    if (why.empty()) std::abort();               // a refusal names its reason
    if (HivesText(g) != start) std::abort();     // and changes nothing
  } else {
    const std::string once = HivesText(g);
    std::string again;
    if (!olagent::ImportReg(once, g, &again)) std::abort();  // its own export reads back
    if (HivesText(g) != once) std::abort();
    SavedHivesReadBack(g, once);
  }
  fuzzguest::Finish();
  return 0;
}
