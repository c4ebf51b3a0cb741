/*
 * Looks up, changes and describes entries of an emulated registry tree. The short functions pass
 * straight to RegKey, so its rules decide which names match. FindPath descends one level per path
 * component through FindChild, and DescribeValue turns a value's raw bytes into text.
 */
#include "regtree.h"

#include <cstdio>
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

// An empty path gives `key` itself and a missing component gives null. A trailing backslash
// changes nothing: "A\" finds the same key as "A".
const RegKey* FindPath(const RegKey& key, std::u16string_view path) {
  const RegKey* k = &key;
  while (!path.empty() && k) {
    size_t end = path.find(u'\\');
    k = FindChild(*k, path.substr(0, end));
    // npos + 1 would wrap to 0 and look up the last component again, so that case empties the path
    // instead.
    path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end + 1);
  }
  return k;
}

std::string DescribeValue(const RegValue& v) {
  auto units = [&] {
    // Units are little-endian byte pairs; an odd last byte is dropped, so 5 bytes give 2 units.
    std::u16string s(v.data.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
    return s;
  };
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    std::u16string s = units();
    size_t nul = s.find(u'\0');
    return "\"" + U8(s.substr(0, nul)) + "\"";
  }
  // A REG_DWORD of another size falls through to the hex form below.
  if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    return std::to_string(d);
  }
  if (v.type == REG_MULTI_SZ) {
    std::u16string s = units();
    std::string r;
    size_t start = 0;
    while (start < s.size()) {
      size_t nul = s.find(u'\0', start);
      // An empty string ends the list: a, NUL, b, NUL, NUL gives ["a"; "b"].
      if (nul == start) break;
      if (!r.empty()) r += "; ";
      r += "\"" + U8(s.substr(start, nul == std::u16string::npos ? std::u16string::npos : nul - start)) + "\"";
      if (nul == std::u16string::npos) break;
      start = nul + 1;
    }
    return "[" + r + "]";
  }
  // Type 3 with bytes 01 ff gives hex(3):01,ff.
  std::string r = "hex(" + std::to_string(v.type) + "):";
  char buf[4];
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
    r += (i ? "," : "") + std::string(buf);
  }
  return r;
}

}  // namespace olagent
