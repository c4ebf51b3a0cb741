// The guest simulator's .reg reader: any bytes (UTF-8 with or without BOM, UTF-16LE with BOM)
// are either refused with a reason and change nothing, or imported; what was imported
// exports and imports again to the same hives.
#include <cstdint>
#include <cstdlib>
#include <string>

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
  }
  fuzzguest::Finish();
  return 0;
}
