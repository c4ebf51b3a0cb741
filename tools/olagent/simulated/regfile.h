// The registry's text form as regedit writes and reads it ("Windows Registry Editor
// Version 5.00" files), on the emulated guest's three hives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32emu/guest.h"

namespace olagent {

// The system account's SID; the user's is the guest's settings.userSid. The user's hive is
// HKEY_USERS\<userSid> (HKEY_CURRENT_USER in the user's session).
inline constexpr const char* kSystemSid = "S-1-5-18";

enum class Hive { Machine, User, System };

// A key named by a .reg path: its hive and the path below the hive's root.
struct KeyRef {
  Hive hive = Hive::Machine;
  std::vector<std::u16string> path;
};

// The guest's hive of that kind.
win32emu::RegKey& HiveKey(win32emu::Guest& guest, Hive hive);
// The .reg name of a hive's root ("HKEY_LOCAL_MACHINE", "HKEY_USERS\S-1-5-18").
std::string HiveRootName(const win32emu::Guest& guest, Hive hive);

// Parses a key path such as "HKEY_CURRENT_USER\Software\x" or "HKLM\SOFTWARE". Roots:
// HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU: the user's hive), HKEY_USERS\<sid>
// (HKU): the user's SID (userSid) or any other S-1-5-21 account is the user's hive, so that a
// real guest's export seeds ours (*account, when given, gets that SID as written); S-1-5-18
// is the system account's. A path deeper than 512 keys below its hive, or a key name that
// Windows refuses (over 255 characters, or holding a NUL), is refused too. False with *why.
bool ParseKeyPath(std::string_view text, const std::u16string& userSid, KeyRef* ref, std::string* why,
                  std::string* account = nullptr);

// The key at ref, or null when a part of its path is missing.
const win32emu::RegKey* FindKey(const win32emu::RegKey& hiveRoot, const std::vector<std::u16string>& path);

// The .reg text (UTF-8, CRLF line ends, header included) of each key given, with its subtree.
struct ExportItem {
  KeyRef ref;
  const win32emu::RegKey* key = nullptr;
};
std::string ExportReg(const win32emu::Guest& guest, const std::vector<ExportItem>& items);

// The same text as regedit writes it to a file: UTF-16LE with a byte-order mark.
std::string ToRegeditEncoding(const std::string& utf8Text);

// Reads a .reg file's bytes (UTF-8, with or without BOM, or UTF-16LE with BOM; CRLF or LF)
// and applies it to the guest's hives. The whole file is checked before anything is changed:
// on a syntax error nothing is imported and *why names the line and what was expected. One
// file seeds one user: HKEY_CURRENT_USER and the first S-1-5-21 account under HKEY_USERS are
// the user's hive, and a second, different S-1-5-21 account is refused.
//
// A file may name one key or value under several spellings that differ only in letter case:
// regedit, and `Spellings::Merged`, make them one. A saved guest names each of its keys and
// values once, so two such spellings there are two names that the registry folds alike
// (a guest saved while names folded fewer letters): `Spellings::Refused` refuses the file,
// naming both, and nothing is imported.
enum class Spellings { Merged, Refused };
bool ImportReg(const std::string& bytes, win32emu::Guest& guest, std::string* why,
               Spellings spellings = Spellings::Merged);

// Reads a hive file as this program saved it (the generation's manifest vouches for its
// bytes) into the guest's empty hives: each key is made at once, and its values stay as their
// lines in `bytes` until something asks for them, so a run pays only for the keys it reads.
// False when the text is not in the exact form a save writes (or names a key twice); the
// caller then reads it with ImportReg, which says what is wrong.
bool LoadSavedHive(std::shared_ptr<const std::string> bytes, win32emu::Guest& guest);

// Writes one value's data as the text of a value line after "=" (regedit's forms).
std::string FormatValueData(const win32emu::RegValue& value, size_t column);

}  // namespace olagent
