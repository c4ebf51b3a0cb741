// Stub: to be replaced by the guest model.
#include "internal.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"
namespace win32emu {
RegKey* RegKey::Child(std::u16string_view) { return nullptr; }
RegKey* RegKey::ChildOrAdd(std::u16string_view) { return nullptr; }
bool RegKey::RemoveChild(std::u16string_view) { return false; }
RegValue* RegKey::Value(std::u16string_view) { return nullptr; }
RegValue& RegKey::SetValue(std::u16string_view, DWORD, std::vector<uint8_t>) { return values.emplace_back(); }
bool RegKey::RemoveValue(std::u16string_view) { return false; }
RegKey* RegKey::Walk(std::u16string_view, bool) { return nullptr; }
RegKey& Guest::CurrentUserHive() { return account == Account::User ? userHive : systemHive; }
Guest& TheGuest() { static Guest* g = new Guest; return *g; }
void ResetGuest(const std::string&) {}
void SeedDefaultRegistry() {}
std::string HostPath(std::u16string_view) { return {}; }
}
