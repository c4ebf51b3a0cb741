/*
 * Converts text between UTF-8 and UTF-16 and builds word splitting, escaping and registry value
 * display beside those conversions. UTF-8 is decoded in one place, NextCodePoint, so its callers
 * agree on what is malformed and differ only in the answer: fail, put U+FFFD, or print the bytes
 * as \xHH. Utf16ToUtf8 does the same for surrogates, strict or lossy by a flag. No function keeps
 * state between calls.
 */
#include "text.h"

namespace olagent {

namespace {

// Does not check cp: callers pass at most 0x10FFFF and no surrogate. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(uint32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
    return;
  }
  // The 20 bits left after the subtraction are split in two halves: U+1F600 gives 0xF600, so 0x3D
  // goes into D83D and 0x200 into DE00.
  cp -= 0x10000;
  out->push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
}

// Decodes one code point at text[*i]; false on a malformed sequence (i moves past one byte).
bool NextCodePoint(std::string_view text, size_t* i, uint32_t* cp) {
  // Needs *i < text.size(). Every path moves i forward, failures too, which is what lets the
  // callers' loops end.
  auto b = static_cast<unsigned char>(text[*i]);
  // The lead byte's high bits give the length; 0 marks a byte that can't start a sequence, such as
  // a stray continuation byte (80 to BF).
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || *i + len > text.size()) {
    ++*i;
    return false;
  }
  uint32_t v = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(text[*i + k]);
    if ((c >> 6) != 2) {
      // Only the lead byte is given up, so what follows is read afresh: in E2 41 42 the E2 fails
      // and "AB" survives.
      ++*i;
      return false;
    }
    v = (v << 6) | (c & 0x3F);
  }
  // The smallest value each length may carry, indexed by len. C0 80 decodes to 0, below 0x80, and
  // is refused as overlong; i is by then past both bytes, so callers must treat start to i as the
  // failed part.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  *i += len;
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
  *cp = v;
  return true;
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

bool ToUtf16(std::string_view text, std::u16string* out) {
  std::u16string r;
  // Enough for any input: no sequence gives more UTF-16 units than it has bytes (four bytes give
  // two units).
  r.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    if (!NextCodePoint(text, &i, &cp)) return false;
    AppendUtf16(cp, &r);
  }
  *out = std::move(r);
  return true;
}

namespace {

// UTF-16 to UTF-8; a lone surrogate fails, or becomes U+FFFD when `lossy`.
bool Utf16ToUtf8(std::u16string_view text, bool lossy, std::string* out) {
  std::string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate counts only with a low one right after it; a lone one of either kind falls
    // to the next branch, and the unit after it is read on its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      if (!lossy) return false;
      c = 0xFFFD;
    }
    AppendUtf8(c, &r);
  }
  *out = std::move(r);
  return true;
}

}  // namespace

bool ToUtf8(std::u16string_view text, std::string* out) { return Utf16ToUtf8(text, false, out); }

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    if (!NextCodePoint(text, &i, &cp)) return false;
  }
  return true;
}

std::string ReplacedUtf8(std::string_view text) {
  std::string r;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t cp = 0;
    if (NextCodePoint(text, &i, &cp)) {
      r.append(text.substr(start, i - start));
    } else {
      AppendUtf8(0xFFFD, &r);
    }
  }
  return r;
}

std::string EscapedBytes(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t cp = 0;
    if (NextCodePoint(text, &i, &cp)) {
      // Doubled so that a backslash in the text can't be mistaken for the start of an escaped
      // byte.
      if (cp == '\\') r += '\\';
      r.append(text.substr(start, i - start));
      continue;
    }
    for (size_t k = start; k < i; ++k) {
      auto b = static_cast<unsigned char>(text[k]);
      r += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
    }
  }
  return r;
}

std::u16string U16(std::string_view text) {
  std::u16string r;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0xFFFD;
    if (!NextCodePoint(text, &i, &cp)) cp = 0xFFFD;
    AppendUtf16(cp, &r);
  }
  return r;
}

std::string U8(std::u16string_view text) {
  std::string r;
  // The result can be ignored: with lossy set the conversion never fails.
  Utf16ToUtf8(text, true, &r);
  return r;
}

// Only a to z fold, so other letters must match exactly; folding never changes a length, so sizes
// can be compared first.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Quoted and plain parts that touch join into one word: a"b c"'d' gives "ab cd". *words is
// replaced only on success.
bool SplitWords(std::string_view line, std::vector<std::string>* words, std::string* why) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) out.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
      inWord = false;
      continue;
    }
    // Set before the quotes are looked at, so that '' or "" yields an empty word instead of none.
    inWord = true;
    if (c == '\\') {
      if (i + 1 < line.size()) word.push_back(line[++i]);
      continue;
    }
    if (c == '\'') {
      // Nothing is an escape inside single quotes; the next one always closes.
      size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) {
        *why = "a single quote is not closed";
        return false;
      }
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    if (c == '"') {
      size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        // Inside double quotes a backslash escapes only these, as in a shell.
        if (line[j] == '\\' && j + 1 < line.size() &&
            (line[j + 1] == '"' || line[j + 1] == '\\' || line[j + 1] == '$' || line[j + 1] == '`')) {
          // Steps onto the escaped character, so an escaped quote doesn't end the loop. Before
          // other characters the backslash stays: "C:\dir" keeps it.
          ++j;
        }
        word.push_back(line[j]);
      }
      if (j >= line.size()) {
        *why = "a double quote is not closed";
        return false;
      }
      i = j;
      continue;
    }
    word.push_back(c);
  }
  if (inWord) out.push_back(std::move(word));
  *words = std::move(out);
  return true;
}

bool DecodeTextFile(const std::string& bytes, std::string* text, std::string* why) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) {
      *why = "the file is UTF-16 (it starts with a byte-order mark) but has an odd number of bytes";
      return false;
    }
    // Leaves out the two bytes of the mark; a file holding only the mark gives empty text.
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                       (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    if (!ToUtf8(units, text)) {
      *why = "the file is UTF-16 (it starts with a byte-order mark) but holds an unpaired surrogate";
      return false;
    }
    return true;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    *why = "the file is big-endian UTF-16; expected UTF-8 or UTF-16LE as regedit writes it";
    return false;
  }
  // A file shorter than three bytes simply doesn't match. The bytes are passed on without a UTF-8
  // check, for which there is IsUtf8.
  size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  *text = bytes.substr(skip);
  return true;
}

namespace {

// The text with each control character (U+0000 to U+001F, U+007F) and each byte of a
// malformed sequence as \xHH, as the JSON output's byte fields write bytes; in a quoted
// literal a quote and a backslash are escaped too.
std::string Escaped(std::string_view text, bool quoted) {
  static const char kHex[] = "0123456789abcdef";
  auto hex = [&](std::string* r, unsigned char b) { *r += {'\\', 'x', kHex[b >> 4], kHex[b & 15]}; };
  std::string r;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t cp = 0;
    if (!NextCodePoint(text, &i, &cp)) {
      for (size_t k = start; k < i; ++k) hex(&r, static_cast<unsigned char>(text[k]));
    } else if (cp < 0x20 || cp == 0x7F) {
      hex(&r, static_cast<unsigned char>(cp));
    } else {
      if (quoted && (cp == '"' || cp == '\\')) r.push_back('\\');
      r.append(text.substr(start, i - start));
    }
  }
  return r;
}

}  // namespace

std::string Quoted(std::string_view text) { return "\"" + Escaped(text, true) + "\""; }

// Not reversible, since backslashes stay single: a typed \x07 and the control character print
// alike.
std::string Printable(std::string_view text) { return Escaped(text, false); }

std::string DescribeRegData(uint32_t type, std::string_view bytes) {
  constexpr uint32_t kSz = 1, kExpandSz = 2, kDword = 4, kMultiSz = 7;
  auto units = [&] {
    // An odd last byte is left out.
    std::u16string s(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return s;
  };
  if (type == kSz || type == kExpandSz) {
    std::u16string s = units();
    // Without a NUL, npos makes substr take the whole string.
    size_t nul = s.find(u'\0');
    return "\"" + Printable(U8(s.substr(0, nul))) + "\"";
  }
  // A REG_DWORD of another size falls through to the hex form.
  if (type == kDword && bytes.size() == 4) {
    uint32_t d = 0;
    // The lowest byte is stored first, so the loop runs from the last: 2A 00 00 00 gives 42.
    for (int i = 3; i >= 0; --i) d = (d << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
    return std::to_string(d);
  }
  if (type == kMultiSz) {
    std::u16string s = units();
    std::string r;
    size_t start = 0;
    while (start < s.size()) {
      size_t nul = s.find(u'\0', start);
      // An empty string ends the list, and anything after it is not shown.
      if (nul == start) break;
      if (!r.empty()) r += "; ";
      r += "\"" + Printable(U8(s.substr(start, nul == std::u16string::npos ? std::u16string::npos : nul - start))) + "\"";
      // A last string without its NUL has been added already and ends the loop.
      if (nul == std::u16string::npos) break;
      start = nul + 1;
    }
    return "[" + r + "]";
  }
  // Type 3 with bytes 01 FF gives hex(3):01,ff; empty data leaves just the prefix.
  std::string r = "hex(" + std::to_string(type) + "):";
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (i != 0) r += ',';
    r += kHex[b >> 4];
    r += kHex[b & 15];
  }
  return r;
}

}  // namespace olagent
