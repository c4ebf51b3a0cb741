// Share-name escaping. A share name comes from the host and becomes one component of a folder
// location that Windows stores as REG_EXPAND_SZ, so whatever could make it more (or less) than
// one plain component is escaped: path separators and the characters Windows refuses in file
// names, '%' (environment references), control characters, a trailing dot or space (which
// Win32 strips, so two names would reach one folder), and every byte that isn't part of valid
// UTF-8. Each such byte becomes '^' and two upper-case hex digits; '^' itself is escaped too,
// so the form is injective and the redirector decodes it byte by byte. The whole names "."
// and ".." end in a dot and so come out as "^2E" and ".^2E".
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "testkit/kit.h"
#include "yelt/yelt.h"
#include "yelt/yeltTest.h"

namespace {

constexpr char kEscape = '^';

bool IsSpecialAscii(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::strchr("\\/:*?\"<>|%^", c) != nullptr && c != 0;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence of a non-ASCII lead byte at p, or 0 when the bytes there
// are not one (overlong forms, surrogates and code points above U+10FFFF are not).
size_t ValidSequenceLength(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if (!IsContinuation(p[i])) return 0;
  }
  return len;
}

void AppendEscaped(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back(kEscape);
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0xF]);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view NameView(const char* name, int32_t length) {
  if (name == nullptr || length <= 0) return {};
  return {name, static_cast<size_t>(length)};
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

namespace yelt {

std::string EscapeShareName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      size_t len = ValidSequenceLength(p + i, name.size() - i);
      if (len == 0) {
        AppendEscaped(&out, c);
        ++i;
      } else {
        out.append(name.substr(i, len));
        i += len;
      }
      continue;
    }
    bool last = i + 1 == name.size();
    if (IsSpecialAscii(c) || (last && (c == '.' || c == ' '))) {
      AppendEscaped(&out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

bool UnescapeShareName(std::string_view escaped, std::string* name) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c != kEscape) {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= escaped.size()) return false;
    int hi = HexValue(escaped[i + 1]);
    int lo = HexValue(escaped[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Only what the escaping produces decodes: the name must escape back to the same text.
  if (EscapeShareName(out) != escaped) return false;
  *name = std::move(out);
  return true;
}

}  // namespace yelt

extern "C" {

// 0 when the name is used unchanged; otherwise the escaped length, which with its NUL fits
// the n + 4 bytes the caller allocates. Never negative; a name too long to answer for gets
// the largest size, which no buffer the caller can pass then holds (Do answers false).
int32_t YeltEscape_GetSize(const char* name, int32_t length) {
  int64_t armed = 0;
  if (kit::Fault("YeltEscape_GetSize", &armed)) {
    // Tests choose the answer, to see what the caller makes of any size.
    kit::Trace("YeltEscape_GetSize", "", std::to_string(armed) + " (fault)");
    return static_cast<int32_t>(armed);
  }
  std::string_view in = NameView(name, length);
  std::string out = yelt::EscapeShareName(in);
  int32_t n = 0;
  if (out != in) {
    constexpr size_t kMax = INT32_MAX - 4;
    n = static_cast<int32_t>(out.size() > kMax ? kMax : out.size());
  }
  kit::Trace("YeltEscape_GetSize", Quoted(in) + ", " + std::to_string(length), std::to_string(n));
  return n;
}

// Writes the escaped name and its NUL into buf, never more than bufSize bytes. When it doesn't
// fit, buf holds "" (when there is room for that) and the answer is false.
bool YeltEscape_Do(const char* name, int32_t length, int32_t bufSize, char* buf) {
  int64_t armed = 0;
  if (kit::Fault("YeltEscape_Do", &armed)) {
    kit::Trace("YeltEscape_Do", std::to_string(bufSize), "false (fault)");
    return false;  // writes nothing at all
  }
  std::string_view in = NameView(name, length);
  std::string out = yelt::EscapeShareName(in);
  bool fits = buf != nullptr && bufSize > 0 && out.size() + 1 <= static_cast<size_t>(bufSize);
  if (fits) {
    std::memcpy(buf, out.data(), out.size());
    buf[out.size()] = '\0';
  } else if (buf != nullptr && bufSize > 0) {
    buf[0] = '\0';
  }
  kit::Trace("YeltEscape_Do", Quoted(in) + ", " + std::to_string(length) + ", " + std::to_string(bufSize),
             fits ? "true " + Quoted(out) : "false");
  return fits;
}

}  // extern "C"
