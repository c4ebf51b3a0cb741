#include "regfile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "casefold/caseFold.h"
#include "regtree.h"
#include "text.h"

namespace olagent {

using win32emu::RegKey;
using win32emu::RegValue;

namespace {

// Used in both directions: export writes it first, and Reader demands this exact text on the first
// line that isn't blank.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr const char* kCrLf = "\r\n";
// regedit keeps each line of hex data within 80 columns: at most 79 characters, then "\".
constexpr size_t kHexLineMax = 79;

// Escapes just the backslash and the double quote, the same two that ReadQuoted accepts after a
// backslash: C:\a becomes "C:\\a".
std::string EscapeQuoted(std::string_view text) {
  std::string r = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') r.push_back('\\');
    r.push_back(c);
  }
  r.push_back('"');
  return r;
}

// A REG_SZ written as "text" must read back to the same bytes: an even length, one NUL at
// the end and none before, valid UTF-16, and no line breaks. Anything else is written as
// hex(1) so that no byte is lost.
bool PlainString(const RegValue& v, std::string* text) {
  if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  std::u16string units(v.data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    // Registry strings are little-endian UTF-16: the bytes 41 00 give U+0041.
    units[i] = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
  }
  if (units.back() != u'\0') return false;
  // The terminator is left out of the text; Utf16Bytes adds it again on import. Data of just 00 00
  // therefore becomes "" and reads back as those two bytes.
  units.pop_back();
  for (char16_t c : units) {
    if (c == u'\0' || c == u'\r' || c == u'\n') return false;
  }
  return ToUtf8(units, text);
}

// Appends the finished lines to *out and returns the last, unfinished one, which the caller must
// add. `line` is what already stands on the first line, so a long value name leaves less room for
// bytes there.
std::string HexBytes(const std::vector<uint8_t>& data, std::string line, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    std::string piece{kDigits[data[i] >> 4], kDigits[data[i] & 15]};
    if (i + 1 < data.size()) piece.push_back(',');
    // One column stays free for the backslash. A continuation line starts with two blanks and
    // takes 25 pieces of three characters, 77 in all; a 26th would make 80 and moves on, unless it
    // is the last byte, which has no comma and just fits at 79.
    if (line.size() + piece.size() > kHexLineMax) {
      out->append(line).append("\\").append(kCrLf);
      line = "  ";
    }
    line.append(piece);
  }
  return line;
}

// The empty name is the key's default value, which the format writes as an unquoted @.
std::string ValueName(const RegValue& v) { return v.name.empty() ? "@" : EscapeQuoted(U8(v.name)); }

// A key and its subtree, each key before its subkeys and they in their order. The walk keeps
// its own list of the keys still to write, so a tree of any depth is written.
void WriteKey(const RegKey& top, const std::string& topPath, std::string* out) {
  std::vector<std::pair<const RegKey*, std::string>> pending{{&top, topPath}};
  while (!pending.empty()) {
    auto [key, path] = std::move(pending.back());
    pending.pop_back();
    out->append("[").append(path).append("]").append(kCrLf);
    if (key->values.Deferred()) {
      // Values no one has asked for are still the lines they were saved as.
      out->append(key->values.DeferredText());
    } else {
      for (const RegValue& v : key->values) {
        std::string prefix = ValueName(v) + "=";
        out->append(prefix).append(FormatValueData(v, prefix.size())).append(kCrLf);
      }
    }
    out->append(kCrLf);
    for (size_t i = key->subkeys.size(); i-- > 0;) {
      const RegKey* sub = key->subkeys[i].get();
      pending.emplace_back(sub, path + "\\" + U8(sub->name));
    }
  }
}

// ----- Reading -----------------------------------------------------------------------------

struct Op {
  // One parsed instruction, kept until the file is accepted. key is set for each kind, name for
  // the two value kinds, and type and data for kValue alone.
  enum Kind { kKey, kDeleteKey, kValue, kDeleteValue } kind = kKey;
  KeyRef key;
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

std::string RTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}
std::string LTrim(std::string s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Windows' limits for what a registry holds, as the emulated registry keeps them.
using win32emu::kMaxKeyDepth;
constexpr size_t kMaxKeyName = win32emu::kMaxKeyNameLength;
constexpr size_t kMaxValueName = win32emu::kMaxValueNameLength;

// A name as a message shows it: its first 40 characters, a NUL as \0.
std::string ShownName(const std::u16string& name) {
  std::u16string r;
  for (char16_t c : name.substr(0, 40)) r += c == u'\0' ? std::u16string(u"\\0") : std::u16string(1, c);
  return "\"" + U8(r) + (name.size() > 40 ? "...\"" : "\"");
}

// A key or value name that Windows would refuse: one longer than its limit, or one that
// holds a NUL (a name passes through the registry API as a NUL-terminated string).
bool CheckName(const std::u16string& name, const char* kind, size_t limit, std::string* why) {
  // The limit counts UTF-16 units, so a character stored as a surrogate pair counts as two.
  const std::string what = std::string(kind) + " name";
  if (name.find(u'\0') != std::u16string::npos) {
    *why = "the " + what + " " + ShownName(name) + " holds a NUL character, which a registry " + what + " can't hold";
    return false;
  }
  if (name.size() > limit) {
    *why = "the " + what + " " + ShownName(name) + " is " + std::to_string(name.size()) +
           " characters long: a registry " + what + " has at most " + std::to_string(limit);
    return false;
  }
  return true;
}

std::string LineError(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// Reads a quoted name or string at s[*i] (on the opening quote); leaves *i after the closing one.
bool ReadQuoted(const std::string& s, size_t* i, std::string* out, std::string* why) {
  // The text is gathered in r, so *i and *out keep their values when an escape is refused.
  std::string r;
  size_t j = *i + 1;
  for (; j < s.size() && s[j] != '"'; ++j) {
    if (s[j] == '\\') {
      if (j + 1 >= s.size()) break;
      char e = s[++j];
      if (e != '\\' && e != '"') {
        *why = std::string("expected \\\\ or \\\" after a backslash in a quoted text, found \\") + e;
        return false;
      }
      r.push_back(e);
      continue;
    }
    r.push_back(s[j]);
  }
  if (j >= s.size()) {
    *why = "expected a closing double quote";
    return false;
  }
  *i = j + 1;
  *out = std::move(r);
  return true;
}

// Bytes of two hex digits separated by commas, as regedit writes them. A list that ends in a
// comma or in a lone digit was cut off (a truncated file, or a continued line that lost its
// rest), and is refused rather than read as fewer bytes.
bool ParseHexList(const std::string& text, std::vector<uint8_t>* data, std::string* why) {
  std::vector<uint8_t> r;
  std::string digits;
  // Turns the digits gathered so far into one byte; `last` tells the end of the text from a comma.
  // "0a,ff" flushes 0a at the comma and ff at the end, while "0a," reaches the end with no digits
  // after a byte and is refused.
  auto flush = [&](bool last) {
    if (digits.empty()) {
      if (last && r.empty()) return true;  // "hex:" with no bytes
      *why = last ? "expected a byte after the last comma: the hex data is cut off"
                  : "expected two hex digits before a comma";
      return false;
    }
    if (digits.size() != 2) {
      *why = "expected bytes of two hex digits separated by commas, found \"" + digits + "\"";
      return false;
    }
    // The digits have passed isxdigit and there are exactly two, so stoul can't throw and the
    // value fits a byte.
    r.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
    digits.clear();
    return true;
  };
  for (char c : text) {
    // Blanks are dropped anywhere, so the indentation of continued lines doesn't matter.
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      if (!flush(false)) return false;
      continue;
    }
    // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      *why = std::string("expected a hex digit or a comma in hex data, found '") + c + "'";
      return false;
    }
    digits.push_back(c);
  }
  if (!flush(true)) return false;
  *data = std::move(r);
  return true;
}

// Writes the low byte first. With withNul, "A" becomes 41 00 00 00, the form PlainString
// recognises on export.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s, bool withNul) {
  std::vector<uint8_t> r;
  for (char16_t c : s) {
    r.push_back(static_cast<uint8_t>(c & 0xFF));
    r.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (withNul) r.insert(r.end(), {0, 0});
  return r;
}

class Reader {
 public:
  Reader(std::vector<std::string> lines, std::u16string userSid)
      : lines_(std::move(lines)), userSid_(std::move(userSid)) {}

  // Value lines only, as one key's lines below its key line.
  bool ParseValues(std::vector<Op>* ops, std::string* why) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      size_t lineNo = i + 1;
      std::string body = LTrim(RTrim(lines_[i]));
      if (body.empty()) continue;
      Op op;
      if (body[0] != '"' && body[0] != '@') {
        *why = LineError(lineNo, "expected a value line \"name\"=... or @=...");
        return false;
      }
      if (!ParseValueLine(body, &i, &op, why)) {
        *why = LineError(lineNo, *why);
        return false;
      }
      ops->push_back(std::move(op));
    }
    return true;
  }

  bool Parse(std::vector<Op>* ops, std::string* why) {
    size_t n = 0;
    while (n < lines_.size() && RTrim(lines_[n]).empty()) ++n;
    if (n >= lines_.size() || RTrim(lines_[n]) != kHeader) {
      *why = LineError(n < lines_.size() ? n + 1 : 1,
                       std::string("expected the header \"") + kHeader + "\"");
      return false;
    }
    // These three carry the key section from line to line: values belong to the last key line, and
    // none are accepted before the first one or after a deletion.
    bool haveKey = false;
    bool keyDeleted = false;
    KeyRef current;
    for (size_t i = n + 1; i < lines_.size(); ++i) {
      // Taken before the value is parsed, because hex data may move i forward; an error then names
      // the line on which the value began.
      size_t lineNo = i + 1;
      std::string line = RTrim(lines_[i]);
      std::string body = LTrim(line);
      if (body.empty() || body[0] == ';') continue;
      if (body[0] == '[') {
        // A lone "[" also fails here, so from this point body has at least two characters and the
        // subtraction below can't wrap.
        if (body.back() != ']') {
          *why = LineError(lineNo, "expected ']' at the end of the key line");
          return false;
        }
        bool del = body.size() > 1 && body[1] == '-';
        // Cuts off the brackets and the minus sign: "[-HKCU\A]" has nine characters, and the six
        // from index 2 are HKCU\A. For "[]" and "[-]" the path is empty, which ParseKeyPath
        // refuses.
        std::string path = body.substr(del ? 2 : 1, body.size() - (del ? 3 : 2));
        Op op;
        std::string reason;
        std::string account;
        if (!ParseKeyPath(path, userSid_, &op.key, &reason, &account)) {
          *why = LineError(lineNo, reason);
          return false;
        }
        if (!TakeAccount(account, &reason)) {
          *why = LineError(lineNo, reason);
          return false;
        }
        // ImportReg relies on this rule: it finds the parent by dropping the last name of the
        // path, so the path can't be empty.
        if (del && op.key.path.empty()) {
          *why = LineError(lineNo, "expected a key below a hive's root; a root can't be deleted");
          return false;
        }
        op.kind = del ? Op::kDeleteKey : Op::kKey;
        // Copied before op is moved into the list, as the value lines that follow need the key.
        current = op.key;
        haveKey = true;
        keyDeleted = del;
        ops->push_back(std::move(op));
        continue;
      }
      if (body[0] != '"' && body[0] != '@') {
        *why = LineError(lineNo, "expected a key line [...], a value line \"name\"=... or @=..., or a ; comment");
        return false;
      }
      if (!haveKey || keyDeleted) {
        *why = LineError(lineNo, haveKey ? "expected a key line [...]: values can't follow a key deletion [-...]"
                                         : "expected a key line [...] before the first value");
        return false;
      }
      Op op;
      op.key = current;
      // i goes by address so that continued hex lines are consumed; the loop then resumes after
      // the last of them.
      if (!ParseValueLine(body, &i, &op, why)) {
        *why = LineError(lineNo, *why);
        return false;
      }
      ops->push_back(std::move(op));
    }
    return true;
  }

 private:
  // One file seeds one user: the first account it names under HKEY_USERS is the user's hive
  // (as HKEY_CURRENT_USER is); another account's keys would overwrite the user's.
  bool TakeAccount(const std::string& account, std::string* why) {
    // ParseKeyPath reports an account just for a user SID written under HKEY_USERS. Lines under
    // HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or the system account leave it empty and fit any file.
    if (account.empty()) return true;
    if (account_.empty()) account_ = account;
    if (EqualsNoCase(account, account_)) return true;
    *why = "a second account \"" + account + "\" under HKEY_USERS: this file's keys of \"" + account_ +
           "\" are the user's hive already, and one file seeds one user only";
    return false;
  }

  // Parses one value line, which must start with a double quote or @, as Parse has checked. *i is
  // the index of that line and ends on the last line used.
  bool ParseValueLine(const std::string& body, size_t* i, Op* op, std::string* why) {
    size_t pos = 0;
    std::string name;
    // @ leaves name empty, which stands for the default value.
    if (body[0] == '@') {
      pos = 1;
    } else if (!ReadQuoted(body, &pos, &name, why)) {
      return false;
    }
    if (!ToUtf16(name, &op->name)) {
      *why = "the value name is not valid UTF-8";
      return false;
    }
    if (!CheckName(op->name, "value", kMaxValueName, why)) return false;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (pos >= body.size() || body[pos] != '=') {
      *why = "expected '=' after the value name";
      return false;
    }
    std::string rest = LTrim(body.substr(pos + 1));
    // A bare - deletes the value; the quoted "-" is an ordinary string and is handled below.
    if (rest == "-") {
      op->kind = Op::kDeleteValue;
      return true;
    }
    op->kind = Op::kValue;
    if (!rest.empty() && rest[0] == '"') {
      size_t p = 0;
      std::string text;
      if (!ReadQuoted(rest, &p, &text, why)) return false;
      // Nothing may follow the string, not even a ; comment.
      if (p != rest.size()) {
        *why = "expected the end of the line after the closing double quote";
        return false;
      }
      std::u16string units;
      if (!ToUtf16(text, &units)) {
        *why = "the string is not valid UTF-8";
        return false;
      }
      op->type = REG_SZ;
      op->data = Utf16Bytes(units, true);
      return true;
    }
    if (rest.compare(0, 6, "dword:") == 0) {
      std::string digits = rest.substr(6);
      // At most eight digits keep the number within 32 bits, and the character test keeps out
      // signs and a 0x prefix, which stoul would accept.
      if (digits.empty() || digits.size() > 8 ||
          digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        *why = "expected dword: followed by one to eight hex digits";
        return false;
      }
      uint32_t v = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
      op->type = REG_DWORD;
      // Stored low byte first: dword:1f becomes 1f 00 00 00.
      op->data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
      return true;
    }
    if (rest.compare(0, 3, "hex") == 0) {
      size_t p = 3;
      op->type = REG_BINARY;
      if (p < rest.size() && rest[p] == '(') {
        // Without a closing parenthesis t stays empty and is refused, so close is a real position
        // by the time p is set from it.
        size_t close = rest.find(')', p);
        std::string t = close == std::string::npos ? "" : rest.substr(p + 1, close - p - 1);
        if (t.empty() || t.size() > 8 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          *why = "expected hex(N): with N a type number of one to eight hex digits";
          return false;
        }
        // The type number is hexadecimal, as FormatValueData writes it; types without a name of
        // their own are kept as they are.
        op->type = static_cast<DWORD>(std::stoul(t, nullptr, 16));
        p = close + 1;
      }
      // For "hex(7):" p is now 6, the colon; for plain "hex:" it is still 3.
      if (p >= rest.size() || rest[p] != ':') {
        *why = "expected ':' after hex or hex(N)";
        return false;
      }
      std::string list = rest.substr(p + 1);
      // A line ending in a backslash goes on in the next line.
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        if (*i + 1 >= lines_.size()) {
          *why = "expected the hex data to go on in the next line after '\\', but the file ends";
          return false;
        }
        // Trimming the right end exposes a backslash followed by blanks, so the loop test sees it.
        // Moving *i along keeps Parse from reading this line again as one of its own.
        list += LTrim(RTrim(lines_[++*i]));
      }
      return ParseHexList(list, &op->data, why);
    }
    *why = "expected a value after '=': \"text\", dword:, hex:, hex(N): or -";
    return false;
  }

  std::vector<std::string> lines_;
  std::u16string userSid_;
  std::string account_;  // the account under HKEY_USERS taken for the user's hive
};

// False, with *why naming both, when the operations make one key or value under two
// spellings that the registry folds alike.
bool OneSpellingEach(const win32emu::Guest& guest, const std::vector<Op>& ops, std::string* why) {
  std::map<std::u16string, std::u16string> keys;    // folded path → the path as written
  std::map<std::u16string, std::u16string> values;  // folded path, NUL, folded name → the name as written
  for (const Op& op : ops) {
    // Deletions are passed over, since they create nothing; nor do they clear a spelling seen
    // earlier. The check compares the file with itself, not with keys already in the guest.
    if (op.kind != Op::kKey && op.kind != Op::kValue) continue;
    // Starting with the hive's name keeps equal paths in different hives apart.
    std::u16string path = U16(HiveRootName(guest, op.key.hive));
    for (const auto& part : op.key.path) {
      path += u'\\';
      path += part;
      // Each level is checked, not just the full path: HKCU\Soft\A and HKCU\SOFT\B already clash
      // at the first name. emplace leaves an earlier entry in place, so it->second is the first
      // spelling, and repeating that spelling is fine.
      auto [it, fresh] = keys.emplace(casefold::Folded(path), path);
      if (!fresh && it->second != path) {
        *why = "the keys " + Quoted(U8(it->second)) + " and " + Quoted(U8(path)) +
               " differ only in letter case, and the registry holds them as one key";
        return false;
      }
    }
    if (op.kind != Op::kValue) continue;
    // CheckName has refused NUL in names, so the NUL marks clearly where the path ends and the
    // value name begins.
    auto [it, fresh] = values.emplace(casefold::Folded(path) + u'\0' + casefold::Folded(op.name), op.name);
    if (!fresh && it->second != op.name) {
      *why = "the values " + Quoted(U8(it->second)) + " and " + Quoted(U8(op.name)) + " of the key " +
             Quoted(U8(path)) + " differ only in letter case, and the registry holds them as one value";
      return false;
    }
  }
  return true;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Reads in one key's deferred value lines. They are lines this program wrote and the
// generation's manifest vouched for at load, so they parse; should they not, the guest's
// file is not what it was saved as, and no run goes on from a registry it can't read.
void ReadDeferredValues(std::string_view text, win32emu::Values& into) {
  std::vector<Op> ops;
  std::string why;
  if (!Reader(SplitLines(text), u"").ParseValues(&ops, &why)) {
    std::fprintf(stderr, "olagent: a saved registry key can't be read (%s): the guest's files changed during the run\n",
                 why.c_str());
    std::_Exit(4);
  }
  for (Op& op : ops) {
    if (op.kind != Op::kValue) continue;
    if (RegValue* v = into.Find(op.name)) {
      v->type = op.type;
      v->data = std::move(op.data);
    } else {
      into.Add(RegValue{std::move(op.name), op.type, std::move(op.data)});
    }
  }
}

// Adds whichever keys are missing on the way down. An empty path returns the root itself.
RegKey* WalkCreate(RegKey& root, const std::vector<std::u16string>& path) {
  RegKey* k = &root;
  for (const auto& part : path) k = &ChildOrAdd(*k, part);
  return k;
}

}  // namespace

// Returns a reference into the guest, not a copy, so changes made through it are changes to the
// hive; ImportReg holds guest.mu while it uses one.
RegKey& HiveKey(win32emu::Guest& guest, Hive hive) {
  switch (hive) {
    case Hive::Machine: return guest.hklm;
    case Hive::User: return guest.userHive;
    case Hive::System: return guest.systemHive;
  }
  return guest.hklm;
}

// The user's hive is named by its SID, not as HKEY_CURRENT_USER. ParseKeyPath accepts other
// S-1-5-21 accounts as the user, so an export made under one such SID can be read by a guest that
// has another.
std::string HiveRootName(const win32emu::Guest& guest, Hive hive) {
  switch (hive) {
    case Hive::Machine: return "HKEY_LOCAL_MACHINE";
    case Hive::User: return "HKEY_USERS\\" + U8(guest.settings.userSid);
    case Hive::System: return std::string("HKEY_USERS\\") + kSystemSid;
  }
  return {};
}

// Splits at backslashes, picks the hive from the root name and checks each remaining name. *ref is
// written on success only. *account receives the SID as written when the path names the user under
// HKEY_USERS; callers may pass null for it.
bool ParseKeyPath(std::string_view text, const std::u16string& userSid, KeyRef* ref, std::string* why,
                  std::string* account) {
  const std::string userSidText = U8(userSid);
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\\', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (const auto& p : parts) {
    // Empty text arrives here as one empty part, so parts[0] below is a real name.
    if (p.empty()) {
      *why = "expected a key path without empty names (no \\\\ and no \\ at either end): \"" + std::string(text) + "\"";
      return false;
    }
  }
  KeyRef r;
  // Index of the first name below the hive's root: 1 after a plain root such as HKCU, 2 after
  // HKEY_USERS and its SID.
  size_t first = 1;
  const std::string& root = parts[0];
  if (EqualsNoCase(root, "HKEY_LOCAL_MACHINE") || EqualsNoCase(root, "HKLM")) {
    r.hive = Hive::Machine;
  } else if (EqualsNoCase(root, "HKEY_CURRENT_USER") || EqualsNoCase(root, "HKCU")) {
    r.hive = Hive::User;
  } else if (EqualsNoCase(root, "HKEY_USERS") || EqualsNoCase(root, "HKU")) {
    if (parts.size() < 2) {
      *why = "expected a SID after HKEY_USERS (" + userSidText + " for the user, " + kSystemSid +
             " for the system account)";
      return false;
    }
    const std::string& sid = parts[1];
    // An account of a machine or domain: S-1-5-21- and then numbers (not "..._Classes").
    bool otherAccount = sid.size() > 9 && EqualsNoCase(sid.substr(0, 9), "S-1-5-21-") &&
                        sid.find_first_not_of("0123456789-", 9) == std::string::npos;
    if (EqualsNoCase(sid, kSystemSid)) {
      r.hive = Hive::System;
    } else if (EqualsNoCase(sid, userSidText) || otherAccount) {
      // A foreign account's keys land in this guest's user hive. Reporting the SID lets Reader
      // refuse a second account, which would mix two users' keys.
      r.hive = Hive::User;
      if (account) *account = sid;
    } else {
      *why = "unknown account \"" + sid + "\" under HKEY_USERS: expected " + userSidText + " (or another S-1-5-21 account) for the user, or " +
             kSystemSid + " for the system account";
      return false;
    }
    first = 2;
  } else {
    *why = "unknown registry root \"" + root +
           "\": expected HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS\\<sid>";
    return false;
  }
  // parts holds at least `first` entries here, so the difference can't wrap: a bare HKCU gives 0
  // levels and is the root.
  if (parts.size() - first > kMaxKeyDepth) {
    *why = "the key is " + std::to_string(parts.size() - first) +
           " levels deep below its hive's root: the registry holds at most " + std::to_string(kMaxKeyDepth);
    return false;
  }
  for (size_t i = first; i < parts.size(); ++i) {
    std::u16string name;
    if (!ToUtf16(parts[i], &name)) {
      *why = "the key name \"" + parts[i] + "\" is not valid UTF-8";
      return false;
    }
    if (!CheckName(name, "key", kMaxKeyName, why)) return false;
    r.path.push_back(std::move(name));
  }
  *ref = std::move(r);
  return true;
}

// Looks a key up without creating anything. Null means that some name on the path is missing; an
// empty path gives the root.
const RegKey* FindKey(const RegKey& hiveRoot, const std::vector<std::u16string>& path) {
  const RegKey* k = &hiveRoot;
  for (const auto& part : path) {
    k = FindChild(*k, part);
    if (!k) return nullptr;
  }
  return k;
}

// Tries the readable forms first and falls back to hex, which can hold any type and any bytes.
// column is where the data starts on its line and matters for hex only.
std::string FormatValueData(const RegValue& v, size_t column) {
  std::string text;
  if (PlainString(v, &text)) return EscapeQuoted(text);
  // A REG_DWORD of another length can't be written as dword: without changing its data, so it goes
  // out as hex(4).
  if (v.type == REG_DWORD && v.data.size() == 4) {
    char buf[16];
    // The cast comes before the shift because a byte is promoted to signed int, and a top bit
    // moved up by 24 would not fit there.
    uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return buf;
  }
  std::string tag = "hex";
  if (v.type != REG_BINARY) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x)", v.type);
    tag = buf;
  }
  tag += ":";
  // The line so far is `column` characters; hex data wraps against the whole line.
  std::string out;
  // Blanks stand in for the prefix that the caller has already written, so that HexBytes counts
  // it. With column 10, "hex:" ends at 14 and the first line has room for 21 more pieces, 77
  // characters in all.
  std::string line = HexBytes(v.data, std::string(column, ' ') + tag, &out);
  std::string all = out + line;
  return all.substr(column);
}

namespace {

// At least the size of the text of a key and its subtree: exact for values still in their
// saved lines, generous for the others and for the key lines (three bytes a character). The
// text is built in one string, which then never doubles through a registry's megabytes; room
// reserved and not written costs no memory.
size_t ExpectedSize(const RegKey& top) {
  size_t size = 0;
  std::vector<std::pair<const RegKey*, size_t>> pending{{&top, 64 + 3 * top.name.size()}};
  while (!pending.empty()) {
    auto [key, path] = pending.back();
    pending.pop_back();
    size += path + 8 + (key->values.Deferred() ? key->values.DeferredText().size() : 256 * key->values.size());
    for (const auto& sub : key->subkeys) pending.emplace_back(sub.get(), path + 1 + 3 * sub->name.size());
  }
  return size;
}

}  // namespace

std::string ExportReg(const win32emu::Guest& guest, const std::vector<ExportItem>& items) {
  std::string out = std::string(kHeader) + kCrLf + kCrLf;
  size_t expected = out.size();
  for (const auto& item : items) expected += ExpectedSize(*item.key);
  out.reserve(expected);
  for (const auto& item : items) {
    std::string path = HiveRootName(guest, item.ref.hive);
    for (const auto& part : item.ref.path) path += "\\" + U8(part);
    WriteKey(*item.key, path, &out);
  }
  return out;
}

// Puts the UTF-16LE byte-order mark FF FE in front and writes each unit low byte first, so "A"
// becomes 41 00.
std::string ToRegeditEncoding(const std::string& utf8Text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : U16(utf8Text)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

bool ImportReg(const std::string& bytes, win32emu::Guest& guest, std::string* why, Spellings spellings) {
  std::string text;
  if (!DecodeTextFile(bytes, &text, why)) return false;
  std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::u16string ignored;
    if (!ToUtf16(lines[i], &ignored)) {
      *why = LineError(i + 1, "expected UTF-8 text (or a UTF-16LE file with a byte-order mark)");
      return false;
    }
  }
  std::vector<Op> ops;
  std::u16string userSid;
  {
    std::lock_guard<std::recursive_mutex> lock(guest.mu);
    userSid = guest.settings.userSid;
  }
  Reader reader(std::move(lines), userSid);
  if (!reader.Parse(&ops, why)) return false;

  std::lock_guard<std::recursive_mutex> lock(guest.mu);
  if (spellings == Spellings::Refused && !OneSpellingEach(guest, ops, why)) return false;
  for (const Op& op : ops) {
    RegKey& hive = HiveKey(guest, op.key.hive);
    switch (op.kind) {
      case Op::kKey:
        WalkCreate(hive, op.key.path);
        break;
      case Op::kDeleteKey: {
        std::vector<std::u16string> parent(op.key.path.begin(), op.key.path.end() - 1);
        if (RegKey* p = const_cast<RegKey*>(FindKey(hive, parent))) RemoveChild(*p, op.key.path.back());
        break;
      }
      case Op::kValue:
        SetValue(*WalkCreate(hive, op.key.path), op.name, op.type, op.data);
        break;
      case Op::kDeleteValue:
        if (RegKey* k = const_cast<RegKey*>(FindKey(hive, op.key.path))) RemoveValue(*k, op.name);
        break;
    }
  }
  return true;
}

bool LoadSavedHive(std::shared_ptr<const std::string> bytes, win32emu::Guest& guest) {
  const std::string_view text = *bytes;
  const std::string_view header = "Windows Registry Editor Version 5.00\r\n\r\n";
  if (text.substr(0, header.size()) != header) return false;
  std::lock_guard<std::recursive_mutex> lock(guest.mu);
  const std::u16string userSid = guest.settings.userSid;
  std::string why;
  size_t at = header.size();
  while (at < text.size()) {
    // A key line, its value lines, and the blank line that ends them.
    if (text[at] != '[') return false;
    size_t close = text.find("]\r\n", at);
    if (close == std::string_view::npos) return false;
    KeyRef ref;
    if (!ParseKeyPath(text.substr(at + 1, close - at - 1), userSid, &ref, &why)) return false;
    size_t valuesAt = close + 3;
    size_t end = text.find("\r\n\r\n", close + 1);
    if (end == std::string_view::npos) return false;
    size_t valuesEnd = end == close + 1 ? valuesAt : end + 2;
    at = end + 4;
    RegKey* key = &HiveKey(guest, ref.hive);
    if (!ref.path.empty()) {
      for (size_t i = 0; i + 1 < ref.path.size(); ++i) {
        key = FindChild(*key, ref.path[i]);
        if (!key) return false;  // a key before its parent: not our order
      }
      // Each key once: a second line for one key is not what a save writes (two spellings
      // of one name, say), and the whole reading tells what it is.
      if (FindChild(*key, ref.path.back())) return false;
      key = &ChildOrAdd(*key, ref.path.back());
    } else if (!key->values.empty() || !key->subkeys.empty()) {
      return false;
    }
    if (valuesEnd > valuesAt) key->values.Defer(text.substr(valuesAt, valuesEnd - valuesAt), &ReadDeferredValues, bytes);
  }
  return true;
}

}  // namespace olagent
