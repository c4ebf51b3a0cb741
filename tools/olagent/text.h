// Text helpers of olagent: UTF-8 and UTF-16 conversions, and shell-like word splitting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olagent {

// UTF-8 → UTF-16. False (and *out unchanged) when the text is not valid UTF-8.
bool ToUtf16(std::string_view text, std::u16string* out);
// UTF-16 → UTF-8. False when the text holds a lone surrogate.
bool ToUtf8(std::u16string_view text, std::string* out);
// Conversions for texts we made ourselves or only show: invalid parts become U+FFFD.
std::u16string U16(std::string_view text);
std::string U8(std::u16string_view text);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool IsUtf8(std::string_view text);
// Bytes as text for JSON: each malformed sequence becomes one U+FFFD.
std::string ReplacedUtf8(std::string_view text);
// The exact bytes in an escaped form that is itself UTF-8: well-formed sequences as they
// are, a backslash as \\, and each byte of a malformed sequence as \xHH (lower-case hex).
std::string EscapedBytes(std::string_view text);

// ASCII case folding, for the fixed words of a .reg file and a guest's settings (root key
// names, SIDs, environment names, file extensions).
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Splits one line into words as a POSIX shell does for plain words, single and double quotes
// and backslashes. False with *why on an unterminated quote.
bool SplitWords(std::string_view line, std::vector<std::string>* words, std::string* why);

// Registry value data as `show` gives it: a string type quoted up to its first NUL, a
// REG_DWORD of 4 bytes as a number, a REG_MULTI_SZ as ["a"; "b"], anything else as
// hex(TYPE):bytes. Types are Windows' numbers.
std::string DescribeRegData(uint32_t type, std::string_view bytes);

// A text file's text as UTF-8, from the encodings regedit and editors write: UTF-8 with or
// without a byte-order mark, UTF-16LE with one. False with *why naming the encoding for
// big-endian UTF-16 and for a UTF-16 file that is cut or holds a lone surrogate.
bool DecodeTextFile(const std::string& bytes, std::string* text, std::string* why);

// A text as a double-quoted C-like literal, for messages and the text output ("a\"b"): a
// quote and a backslash escaped, a control character or a byte that isn't UTF-8 as \xHH, so
// that a value never breaks the line it is printed on.
std::string Quoted(std::string_view text);
// A text as the text output prints it unquoted (log lines, `show`'s values): control
// characters and bytes that aren't UTF-8 as \xHH, backslashes as they are (paths read as
// Windows writes them).
std::string Printable(std::string_view text);

}  // namespace olagent
