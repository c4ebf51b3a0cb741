// The plugin's registry key (below HKEY_CURRENT_USER, or a user's hive) and its subkeys:
// the key's path is spelled once here and each subkey is built from it, in UTF-8 for the
// support library's calls and in UTF-16 for Windows' own.
#pragma once

#include <cstddef>

#include "yuWindows.h"

namespace yu {

// A key path made at compile time: NUL-terminated code units.
template <class C, size_t N>
struct KeyPath {
  C text[N] = {};
  constexpr const C* c_str() const { return text; }
};

namespace keys_detail {

template <size_t N>
constexpr KeyPath<char, N> FromLiteral(const char (&text)[N]) {
  KeyPath<char, N> path;
  for (size_t i = 0; i < N; ++i) path.text[i] = text[i];
  return path;
}

}  // namespace keys_detail

// The path of the subkey `name` below `parent`.
template <size_t A, size_t B>
constexpr KeyPath<char, A + B> Subkey(const KeyPath<char, A>& parent, const char (&name)[B]) {
  KeyPath<char, A + B> path;  // (A - 1) + the backslash + (B - 1) + the NUL
  size_t at = 0;
  for (size_t i = 0; i + 1 < A; ++i) path.text[at++] = parent.text[i];
  path.text[at++] = '\\';
  for (size_t i = 0; i + 1 < B; ++i) path.text[at++] = name[i];
  return path;
}

// The same path in UTF-16; key paths here are ASCII, so each byte is one code unit.
template <size_t N>
constexpr KeyPath<WCHAR, N> Wide(const KeyPath<char, N>& path) {
  KeyPath<WCHAR, N> wide;
  for (size_t i = 0; i < N; ++i) wide.text[i] = static_cast<WCHAR>(path.text[i]);
  return wide;
}

inline constexpr auto kPluginKey = keys_detail::FromLiteral("Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability");
// Where the folders' locations before a redirect are kept, one value per folder.
inline constexpr auto kBackupKey = Subkey(kPluginKey, "Shell Folder Backup");
// Where the plugin put each folder while its backup is kept: per folder (named as its backup)
// a REG_MULTI_SZ of every share path the plugin set for it.
inline constexpr auto kRedirectsKey = Subkey(kPluginKey, "Shell Folder Redirects");
// The remembered root share, as the key's default value.
inline constexpr auto kMruKey = Subkey(kPluginKey, "MRU RootShare");

}  // namespace yu
