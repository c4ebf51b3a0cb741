// UTF-8 ↔ UTF-16 through the platform's own converter: GLib's on Linux, the Win32 code-page
// functions with their strict flags on Windows. Both refuse what isn't well-formed (invalid
// UTF-8, a lone surrogate), which is how callers' "can't convert" paths happen for real.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal.h"

#include "testkit/kit.h"

#if !defined(_WIN32)
#include <glib.h>
#endif

namespace oltools::detail {

size_t WLenBounded(const WCHAR* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

std::optional<WString> Utf8ToUtf16(const char* text, size_t len) {
  if (text == nullptr) return std::nullopt;
  len = strnlen(text, len);
  if (len == 0) return WString();
#if defined(_WIN32)
  if (len > INT_MAX) return std::nullopt;
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(len),
                                  nullptr, 0);
  if (units <= 0) return std::nullopt;
  WString out(static_cast<size_t>(units), 0);
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(len), out.data(),
                          units) != units) {
    return std::nullopt;
  }
  return out;
#else
  glong written = 0;
  gunichar2* converted = g_utf8_to_utf16(text, static_cast<glong>(len), nullptr, &written, nullptr);
  if (converted == nullptr) return std::nullopt;
  WString out(reinterpret_cast<const WCHAR*>(converted), static_cast<size_t>(written));
  g_free(converted);
  return out;
#endif
}

std::optional<std::string> Utf16ToUtf8(const WCHAR* text, size_t len) {
  if (text == nullptr) return std::nullopt;
  len = WLenBounded(text, len);
  if (len == 0) return std::string();
#if defined(_WIN32)
  if (len > INT_MAX) return std::nullopt;
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(len),
                                  nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(len), out.data(),
                          bytes, nullptr, nullptr) != bytes) {
    return std::nullopt;
  }
  return out;
#else
  glong written = 0;
  gchar* converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text),
                                     static_cast<glong>(len), nullptr, &written, nullptr);
  if (converted == nullptr) return std::nullopt;
  std::string out(converted, static_cast<size_t>(written));
  g_free(converted);
  return out;
#endif
}

// Lossy conversion for log lines: the test kit's, which every stand-in's traces use too.
// WCHAR is a 16-bit code unit on both platforms.
std::string Utf16ToUtf8Lossy(const WCHAR* text, size_t len) {
  return kit::Utf16ToUtf8Lossy(reinterpret_cast<const char16_t*>(text), len);
}

std::string Utf16ToUtf8Lossy(const WCHAR* text) {
  if (text == nullptr) return "(null)";
  return Utf16ToUtf8Lossy(text, SIZE_MAX);
}

char* MallocCopy(std::string_view text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

WCHAR* MallocCopy(const WString& text) {
  WCHAR* p = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (p == nullptr) return nullptr;
  std::memcpy(p, text.data(), text.size() * sizeof(WCHAR));
  p[text.size()] = 0;
  return p;
}

}  // namespace oltools::detail
