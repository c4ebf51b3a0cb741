// Encodings and code-point operations on UTF-8 text. Conversions go through the platform's
// converter (convert.cpp); the code-point operations decode UTF-8 strictly themselves, so
// that invalid text (host input reaches them unchecked) gives a documented answer instead
// of an abort: unequal for comparisons, -1 for searches and lengths.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "casefold/caseFold.h"
#include "internal.h"
#include "oltools/oltools.h"
#include "testkit/kit.h"

using namespace oltools::detail;

namespace {

// Decodes one well-formed UTF-8 sequence at s (shortest form, no surrogates, at most
// U+10FFFF); returns its length in bytes, 0 when it isn't valid. Stops at the first byte
// that doesn't fit, so a NUL ends it without a read past it.
size_t DecodeOne(const unsigned char* s, uint32_t* cp) {
  unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    *cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    *cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // U+D800..U+DFFF are not characters
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    *cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    unsigned char c = s[i];
    if (c < lo || c > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    *cp = (*cp << 6) | (c & 0x3F);
  }
  return n;
}

// The text's code points; false for null or invalid UTF-8.
bool Decode(const char* text, std::vector<uint32_t>* out) {
  if (text == nullptr) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    uint32_t cp = 0;
    size_t n = DecodeOne(s, &cp);
    if (n == 0) return false;
    out->push_back(cp);
    s += n;
  }
  return true;
}

struct Range {
  size_t begin = 0;
  size_t end = 0;
};

// The code points [start, start + length) clamped to the text; length -1 runs to the end.
// False for a negative start or a length below -1.
bool MakeRange(size_t size, int64_t start, int64_t length, Range* r) {
  if (start < 0 || length < -1) return false;
  r->begin = static_cast<uint64_t>(start) > size ? size : static_cast<size_t>(start);
  size_t left = size - r->begin;
  r->end = r->begin + (length == -1 || static_cast<uint64_t>(length) > left
                           ? left
                           : static_cast<size_t>(length));
  return true;
}

}  // namespace

extern "C" {

// UTF-8 → UTF-16LE with a NUL unit, on the C heap; null for other encodings or bad text.
void* Unicode_GetAllocBytes(const char* text, int32_t encoding) {
  int64_t r = 0;
  std::string args = Quote(text) + ", " + std::to_string(encoding);
  if (kit::Fault("Unicode_GetAllocBytes", &r)) {
    kit::Trace("Unicode_GetAllocBytes", args, "(null) [fault]");
    return nullptr;
  }
  WCHAR* result = nullptr;
  if (encoding == OLTOOLS_ENCODING_UTF16LE) {
    if (std::optional<WString> w = Utf8ToUtf16(text, SIZE_MAX)) result = MallocCopy(*w);
  }
  kit::Trace("Unicode_GetAllocBytes", args, Quote(result));
  return result;
}

// A UTF-8 copy of UTF-16LE (1) or ASCII (0) data; null for bad data or other encodings. An
// odd UTF-16 byte count is bad data; conversion ends at a NUL inside the given length.
char* Unicode_AllocWithLength(const void* buffer, int64_t lengthInBytes, int32_t encoding) {
  int64_t r = 0;
  std::string args = Printf("%p, %lld, %d", buffer, static_cast<long long>(lengthInBytes),
                            static_cast<int>(encoding));
  if (kit::Fault("Unicode_AllocWithLength", &r)) {
    kit::Trace("Unicode_AllocWithLength", args, "(null) [fault]");
    return nullptr;
  }
  char* result = nullptr;
  const bool lengthOk = lengthInBytes >= -1;
  if (buffer != nullptr && lengthOk && encoding == OLTOOLS_ENCODING_UTF16LE &&
      (lengthInBytes == -1 || lengthInBytes % 2 == 0)) {
    size_t units = lengthInBytes == -1 ? SIZE_MAX : static_cast<size_t>(lengthInBytes / 2);
    if (std::optional<std::string> u = Utf16ToUtf8(static_cast<const WCHAR*>(buffer), units)) {
      result = MallocCopy(*u);
    }
  } else if (buffer != nullptr && lengthOk && encoding == OLTOOLS_ENCODING_ASCII) {
    const char* s = static_cast<const char*>(buffer);
    size_t n = strnlen(s, lengthInBytes == -1 ? SIZE_MAX : static_cast<size_t>(lengthInBytes));
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(s[i]) < 0x80;
    if (ascii) result = MallocCopy(std::string_view(s, n));
  }
  kit::Trace("Unicode_AllocWithLength", args, Quote(result));
  return result;
}

// 0 when the two ranges hold the same code points (with ignoreCase, the same after the
// names' case fold); -1 or 1 by the first differing code point otherwise. Null or invalid UTF-8, or a bad range, answers 1 (unequal).
int32_t Unicode_CompareRange(const char* a, int64_t aStart, int64_t aLength, const char* b,
                             int64_t bStart, int64_t bLength, bool ignoreCase) {
  std::string args = Printf("%s, %lld, %lld, %s, %lld, %lld, %d", Quote(a).c_str(),
                            static_cast<long long>(aStart), static_cast<long long>(aLength),
                            Quote(b).c_str(), static_cast<long long>(bStart),
                            static_cast<long long>(bLength), ignoreCase ? 1 : 0);
  int32_t result = 1;
  std::vector<uint32_t> ca, cb;
  Range ra, rb;
  if (Decode(a, &ca) && Decode(b, &cb) && MakeRange(ca.size(), aStart, aLength, &ra) &&
      MakeRange(cb.size(), bStart, bLength, &rb)) {
    result = 0;
    size_t i = ra.begin, j = rb.begin;
    for (; i < ra.end && j < rb.end; ++i, ++j) {
      uint32_t x = ignoreCase ? casefold::UpperCodePoint(ca[i]) : ca[i];
      uint32_t y = ignoreCase ? casefold::UpperCodePoint(cb[j]) : cb[j];
      if (x != y) {
        result = x < y ? -1 : 1;
        break;
      }
    }
    if (result == 0 && (i < ra.end || j < rb.end)) result = i < ra.end ? 1 : -1;
  }
  kit::Trace("Unicode_CompareRange", args, std::to_string(result));
  return result;
}

// Code-point index (counted from the text's start) of the first occurrence of the sought
// range inside the text's range, or -1 (also for null or invalid UTF-8). Knuth–Morris–Pratt,
// so linear in both texts.
int64_t Unicode_FindSubstrInRange(const char* text, int64_t start, int64_t length,
                                  const char* sought, int64_t soughtStart,
                                  int64_t soughtLength) {
  std::string args = Printf("%s, %lld, %lld, %s, %lld, %lld", Quote(text).c_str(),
                            static_cast<long long>(start), static_cast<long long>(length),
                            Quote(sought).c_str(), static_cast<long long>(soughtStart),
                            static_cast<long long>(soughtLength));
  int64_t result = -1;
  std::vector<uint32_t> t, s;
  Range rt, rs;
  if (Decode(text, &t) && Decode(sought, &s) && MakeRange(t.size(), start, length, &rt) &&
      MakeRange(s.size(), soughtStart, soughtLength, &rs)) {
    const uint32_t* pat = s.data() + rs.begin;
    const size_t m = rs.end - rs.begin;
    if (m == 0) {
      result = static_cast<int64_t>(rt.begin);
    } else {
      std::vector<size_t> fail(m, 0);
      for (size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pat[i] != pat[k]) k = fail[k - 1];
        if (pat[i] == pat[k]) ++k;
        fail[i] = k;
      }
      for (size_t i = rt.begin, k = 0; i < rt.end; ++i) {
        while (k > 0 && t[i] != pat[k]) k = fail[k - 1];
        if (t[i] == pat[k]) ++k;
        if (k == m) {
          result = static_cast<int64_t>(i + 1 - m);
          break;
        }
      }
    }
  }
  kit::Trace("Unicode_FindSubstrInRange", args, std::to_string(result));
  return result;
}

// Code points in the text; -1 for null or invalid UTF-8.
int64_t Unicode_LengthInCodePoints(const char* text) {
  int64_t result = -1;
  if (text != nullptr) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int64_t count = 0;
    uint32_t cp = 0;
    size_t n = 0;
    while (*s != 0 && (n = DecodeOne(s, &cp)) != 0) {
      s += n;
      ++count;
    }
    if (*s == 0) result = count;
  }
  kit::Trace("Unicode_LengthInCodePoints", Quote(text), std::to_string(result));
  return result;
}

// The texts joined, up to the first null one; "" for none. Null only by fault or when
// memory is short.
char* Unicode_Join(const char* first, ...) {
  std::string joined;
  va_list ap;
  va_start(ap, first);
  for (const char* part = first; part != nullptr; part = va_arg(ap, const char*)) joined += part;
  va_end(ap);
  int64_t r = 0;
  if (kit::Fault("Unicode_Join", &r)) {
    kit::Trace("Unicode_Join", Quote(joined.c_str()), "(null) [fault]");
    return nullptr;
  }
  char* result = MallocCopy(joined);
  kit::Trace("Unicode_Join", Quote(joined.c_str()), Quote(result));
  return result;
}

}  // extern "C"
