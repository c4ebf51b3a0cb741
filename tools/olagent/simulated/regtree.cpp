/*
 * Forwards key and value lookups and edits to the tree's own methods, so that names are matched in
 * one place, and adds a walk down a path. The walk makes one FindChild call for each segment and
 * adds no keys.
 */
#include "regtree.h"

#include <utility>

#include "text.h"

namespace olagent {

using win32emu::RegKey;
using win32emu::RegValue;

// The tree's own lookups: its index of subkeys, and the emulation's case fold.
RegKey* FindChild(const RegKey& key, std::u16string_view name) { return key.Child(name); }

RegKey& ChildOrAdd(RegKey& key, std::u16string_view name) { return *key.ChildOrAdd(name); }

bool RemoveChild(RegKey& key, std::u16string_view name) { return key.RemoveChild(name); }

const RegValue* FindValue(const RegKey& key, std::u16string_view name) { return key.Value(name); }

void SetValue(RegKey& key, std::u16string_view name, DWORD type, std::vector<uint8_t> data) {
  key.SetValue(name, type, std::move(data));
}

bool RemoveValue(RegKey& key, std::u16string_view name) { return key.RemoveValue(name); }

// "A\B" looks up "A", then "B" below it. An empty path gives `key` itself, and a missing segment
// ends the walk with null.
const RegKey* FindPath(const RegKey& key, std::u16string_view path) {
  const RegKey* k = &key;
  while (!path.empty() && k) {
    size_t end = path.find(u'\\');
    k = FindChild(*k, path.substr(0, end));
    path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end + 1);
  }
  return k;
}

std::string DescribeValue(const RegValue& v) {
  return DescribeRegData(v.type, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
}

}  // namespace olagent
