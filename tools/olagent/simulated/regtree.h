// Case-insensitive lookups in the emulated registry's tree, on the tree's own members, as
// the registry compares names (they keep the case they were made with).
#pragma once

#include <string_view>
#include <vector>

#include "win32emu/guest.h"

namespace olagent {

win32emu::RegKey* FindChild(const win32emu::RegKey& key, std::u16string_view name);
win32emu::RegKey& ChildOrAdd(win32emu::RegKey& key, std::u16string_view name);
bool RemoveChild(win32emu::RegKey& key, std::u16string_view name);
const win32emu::RegValue* FindValue(const win32emu::RegKey& key, std::u16string_view name);
// Replaces the type and data of a value in place (it keeps its position), or appends it.
void SetValue(win32emu::RegKey& key, std::u16string_view name, DWORD type, std::vector<uint8_t> data);
bool RemoveValue(win32emu::RegKey& key, std::u16string_view name);
// The key at a backslash-separated path below `key`, or null.
const win32emu::RegKey* FindPath(const win32emu::RegKey& key, std::u16string_view path);

// A value's data as text: REG_SZ/REG_EXPAND_SZ up to the first NUL, REG_DWORD as a number,
// REG_MULTI_SZ as its strings joined with "; ", anything else as hex bytes.
std::string DescribeValue(const win32emu::RegValue& value);

}  // namespace olagent
