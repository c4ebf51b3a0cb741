// The printf engine behind Debug, Log, Panic, Unicode_Format and Str_Aswprintf. We parse
// the format ourselves so that %S always means UTF-16 text: the C library's %S is wchar_t
// (32-bit on Linux, and "narrow" in Windows' wide printf), so a format holding %S never
// reaches it. Every other conversion goes to snprintf on its own, one spec at a time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "internal.h"
#include "oltools/oltools.h"
#include "testkit/kit.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace oltools::detail {
namespace {

constexpr int kMaxWidth = 1 << 16;  // a bound on widths and precisions written in a format

template <class T>
std::string CFormat(const std::string& spec, T value) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), spec.c_str(), value);
  s.resize(static_cast<size_t>(n));
  return s;
}

bool IsScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The output side of the engine: UTF-8 (char) or UTF-16 (WCHAR).
template <class Ch>
struct Sink;

template <>
struct Sink<char> {
  std::string& out;
  BadText bad;
  void Ascii(const std::string& s) { out += s; }
  bool Narrow(const char* s, size_t n) {
    out.append(s, n);
    return true;
  }
  bool Wide(const WCHAR* s, size_t n) {
    if (bad == BadText::Replace) {
      out += Utf16ToUtf8Lossy(s, n);
      return true;
    }
    std::optional<std::string> u = Utf16ToUtf8(s, n);
    if (!u) return false;
    out += *u;
    return true;
  }
  bool CodePoint(uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      return true;
    }
    if (!IsScalar(c)) {
      if (bad == BadText::Fail) return false;
      c = 0xFFFD;
    }
    WCHAR units[2];
    size_t n = 1;
    if (c >= 0x10000) {
      units[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
      units[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<WCHAR>(c);
    }
    out += Utf16ToUtf8Lossy(units, n);
    return true;
  }
  void Pad(size_t n) { out.append(n, ' '); }
  size_t Size() const { return out.size(); }
};

template <>
struct Sink<WCHAR> {
  WString& out;
  BadText bad;
  void Ascii(const std::string& s) {
    for (char c : s) out += static_cast<WCHAR>(static_cast<unsigned char>(c));
  }
  bool Narrow(const char* s, size_t n) {
    std::optional<WString> w = Utf8ToUtf16(s, n);
    if (!w) return false;
    out += *w;
    return true;
  }
  bool Wide(const WCHAR* s, size_t n) {
    out.append(s, n);
    return true;
  }
  bool CodePoint(uint32_t c) {
    if (!IsScalar(c)) return false;
    if (c >= 0x10000) {
      out += static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<WCHAR>(c);
    }
    return true;
  }
  void Pad(size_t n) { out.append(n, static_cast<WCHAR>(' ')); }
  size_t Size() const { return out.size(); }
};

bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// One pass over the format; linear in the format and the texts it takes.
template <class Ch, class S>
bool FormatCore(S& sink, const Ch* fmt, va_list ap) {
  const Ch* p = fmt;
  while (*p != 0) {
    if (*p != '%') {
      const Ch* run = p;
      while (*p != 0 && *p != '%') ++p;
      if constexpr (sizeof(Ch) == 1) {
        sink.Narrow(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      } else {
        sink.Wide(reinterpret_cast<const WCHAR*>(run), static_cast<size_t>(p - run));
      }
      continue;
    }
    const Ch* specStart = p++;
    if (*p == '%') {
      sink.Ascii("%");
      ++p;
      continue;
    }
    std::string flags;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') {
      flags += static_cast<char>(*p++);
    }
    int width = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        flags += '-';
        width = width == INT32_MIN ? kMaxWidth : -width;
      }
      ++p;
    } else if (IsDigit(*p)) {
      width = 0;
      while (IsDigit(*p)) width = std::min(kMaxWidth, width * 10 + static_cast<int>(*p++ - '0'));
    }
    width = std::min(width, kMaxWidth);
    int prec = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        prec = va_arg(ap, int);
        if (prec < 0) prec = -1;
        ++p;
      } else {
        prec = 0;
        while (IsDigit(*p)) prec = std::min(kMaxWidth, prec * 10 + static_cast<int>(*p++ - '0'));
      }
    }
    prec = std::min(prec, kMaxWidth);
    std::string length;
    while (*p == 'h' || *p == 'l' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L' ||
           *p == 'q') {
      length += static_cast<char>(*p++);
    }
    if (*p == 0) {  // a spec cut short by the end: print it as it stands
      for (const Ch* q = specStart; q < p; ++q) sink.Ascii(std::string(1, static_cast<char>(*q)));
      break;
    }
    const char conv = static_cast<uint32_t>(*p) < 0x80 ? static_cast<char>(*p) : '?';
    ++p;

    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (prec >= 0) spec += "." + std::to_string(prec);
    spec += length;
    spec += conv;
    const bool leftAlign = flags.find('-') != std::string::npos;

    switch (conv) {
      case 'd':
      case 'i': {
        std::string s;
        if (length == "l") s = CFormat(spec, va_arg(ap, long));
        else if (length == "ll" || length == "q") s = CFormat(spec, va_arg(ap, long long));
        else if (length == "z" || length == "t") s = CFormat(spec, va_arg(ap, ptrdiff_t));
        else if (length == "j") s = CFormat(spec, va_arg(ap, intmax_t));
        else s = CFormat(spec, va_arg(ap, int));
        sink.Ascii(s);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::string s;
        if (length == "l") s = CFormat(spec, va_arg(ap, unsigned long));
        else if (length == "ll" || length == "q") s = CFormat(spec, va_arg(ap, unsigned long long));
        else if (length == "z" || length == "t") s = CFormat(spec, va_arg(ap, size_t));
        else if (length == "j") s = CFormat(spec, va_arg(ap, uintmax_t));
        else s = CFormat(spec, va_arg(ap, unsigned int));
        sink.Ascii(s);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == "L") sink.Ascii(CFormat(spec, va_arg(ap, long double)));
        else sink.Ascii(CFormat(spec, va_arg(ap, double)));
        break;
      case 'p':
        sink.Ascii(CFormat("%p", va_arg(ap, void*)));
        break;
      case 'n':  // never writes through a pointer taken from the arguments
        (void)va_arg(ap, void*);
        break;
      case 'c':
      case 'C': {
        // A character argument is a code point (a UTF-16 unit promoted to int, in practice).
        uint32_t c = static_cast<uint32_t>(va_arg(ap, int));
        size_t pad = width > 1 ? static_cast<size_t>(width - 1) : 0;
        if (!leftAlign) sink.Pad(pad);
        if (!sink.CodePoint(c)) return false;
        if (leftAlign) sink.Pad(pad);
        break;
      }
      case 's':
      case 'S': {
        // %S and %ls take UTF-16 text, %s and %hs UTF-8; precision counts source code units.
        const bool wide = conv == 'S' || length == "l" || length == "ll";
        const size_t max = prec >= 0 ? static_cast<size_t>(prec) : SIZE_MAX;
        size_t start = sink.Size();
        std::string nullText = "(null)";
        bool ok = true;
        if (wide) {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          if (s == nullptr) sink.Ascii(nullText);
          else ok = sink.Wide(s, WLenBounded(s, max));
        } else {
          const char* s = va_arg(ap, const char*);
          if (s == nullptr) sink.Ascii(nullText);
          else ok = sink.Narrow(s, strnlen(s, max));
        }
        if (!ok) return false;
        size_t written = sink.Size() - start;
        if (width >= 0 && written < static_cast<size_t>(width)) {
          size_t pad = static_cast<size_t>(width) - written;
          if (leftAlign) {
            sink.Pad(pad);
          } else {
            // Move the text right by inserting the padding in front of it.
            auto& out = sink.out;
            out.insert(out.begin() + static_cast<ptrdiff_t>(start), pad,
                       static_cast<typename std::remove_reference_t<decltype(out)>::value_type>(' '));
          }
        }
        break;
      }
      default:  // unknown conversion: printed as it stands, no argument taken
        for (const Ch* q = specStart; q < p; ++q) {
          if (!sink.CodePoint(static_cast<uint32_t>(*q))) sink.Ascii("?");
        }
        break;
    }
  }
  return true;
}

}  // namespace

bool FormatUtf8(std::string& out, const char* fmt, va_list ap, BadText bad) {
  if (fmt == nullptr) return false;
  Sink<char> sink{out, bad};
  va_list copy;
  va_copy(copy, ap);
  bool ok = FormatCore<char>(sink, fmt, copy);
  va_end(copy);
  return ok;
}

bool FormatUtf16(WString& out, const WCHAR* fmt, va_list ap) {
  if (fmt == nullptr) return false;
  Sink<WCHAR> sink{out, BadText::Fail};
  va_list copy;
  va_copy(copy, ap);
  bool ok = FormatCore<WCHAR>(sink, fmt, copy);
  va_end(copy);
  return ok;
}

std::string Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return s;
}

std::string Quote(const char* text) {
  if (text == nullptr) return "(null)";
  return "\"" + std::string(text) + "\"";
}

std::string Quote(const WCHAR* text) {
  if (text == nullptr) return "(null)";
  return "\"" + Utf16ToUtf8Lossy(text) + "\"";
}

}  // namespace oltools::detail

using namespace oltools::detail;

extern "C" {

// The formatted text, new on the C heap; null when a %S text isn't valid UTF-16 (or by fault).
char* Unicode_Format(const char* fmt, ...) {
  int64_t r = 0;
  if (kit::Fault("Unicode_Format", &r)) {
    kit::Trace("Unicode_Format", Quote(fmt), "(null) [fault]");
    return nullptr;
  }
  std::string out;
  va_list ap;
  va_start(ap, fmt);
  bool ok = FormatUtf8(out, fmt, ap, BadText::Fail);
  va_end(ap);
  char* result = ok ? MallocCopy(out) : nullptr;
  kit::Trace("Unicode_Format", Quote(fmt), Quote(result));
  return result;
}

// A UTF-16 printf; *length (when given) receives the result's code units, on success only.
WCHAR* Str_Aswprintf(size_t* length, const WCHAR* fmt, ...) {
  int64_t r = 0;
  if (kit::Fault("Str_Aswprintf", &r)) {
    kit::Trace("Str_Aswprintf", Quote(fmt), "(null) [fault]");
    return nullptr;
  }
  WString out;
  va_list ap;
  va_start(ap, fmt);
  bool ok = FormatUtf16(out, fmt, ap);
  va_end(ap);
  WCHAR* result = ok ? MallocCopy(out) : nullptr;
  kit::Trace("Str_Aswprintf", Quote(fmt), Quote(result));
  if (result != nullptr && length != nullptr) *length = out.size();
  return result;
}

}  // extern "C"
