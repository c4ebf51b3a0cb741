// Pieces shared by the support library's own sources; not part of its interface.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "yuWindows.h"

namespace oltools::detail {

// --- Conversions (convert.cpp): the one place that calls the platform's converter ---------
// Strict UTF-8 → UTF-16 of `len` bytes, stopping early at a NUL; none on invalid input.
std::optional<WString> Utf8ToUtf16(const char* text, size_t len);
// Strict UTF-16 → UTF-8 of `len` code units, stopping early at a NUL; none on invalid input
// (a lone surrogate).
std::optional<std::string> Utf16ToUtf8(const WCHAR* text, size_t len);

// Length of a NUL-terminated UTF-16 text, but at most `max` units (never reads further).
size_t WLenBounded(const WCHAR* text, size_t max);

// For log lines and trace texts: never fails, lone surrogates become U+FFFD.
std::string Utf16ToUtf8Lossy(const WCHAR* text, size_t len);
std::string Utf16ToUtf8Lossy(const WCHAR* text);  // "(null)" for null

// A malloc'ed, NUL-terminated copy; null when memory is short.
char* MallocCopy(std::string_view text);
WCHAR* MallocCopy(const WString& text);

// --- Formatting (format.cpp) --------------------------------------------------------------
// How %S/%s texts that can't be converted are handled.
enum class BadText { Fail, Replace };

// printf-style into UTF-8: %S takes UTF-16 text, %s UTF-8; other conversions go through the
// C library one conversion at a time. False when a text can't be converted (BadText::Fail).
bool FormatUtf8(std::string& out, const char* fmt, va_list ap, BadText bad);
// The same with a UTF-16 format and result: %S takes UTF-16, %s UTF-8.
bool FormatUtf16(WString& out, const WCHAR* fmt, va_list ap);

// printf into a std::string for trace texts (formats of our own only).
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "(null)" or the text in quotes, for trace arguments.
std::string Quote(const char* text);
std::string Quote(const WCHAR* text);

// --- Test resets of each part (logging.cpp, catalog.cpp) -----------------------------------
void ResetLogForTest();
void ResetCatalogForTest();

}  // namespace oltools::detail
