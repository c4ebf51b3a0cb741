// Names compare as Windows compares registry, file and share names: each UTF-16 code unit
// folded to its simple upper-case form, one unit to one, and then compared unit by unit.
// The mapping is Unicode's simple upper case over the basic plane, as GLib's tables give it
// (g_unichar_toupper): 'ÿ' is 'Ÿ', 'σ' and 'ς' are 'Σ', 'ı' is 'I'; a letter with no simple
// upper case stays itself ('ß', 'İ'), and so do surrogates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace casefold {

char16_t Upper(char16_t c);
// The same for a code point; code points beyond the basic plane stay as they are.
uint32_t UpperCodePoint(uint32_t cp);

// Whether two names are the same name.
bool Equal(std::u16string_view a, std::u16string_view b);
bool StartsWith(std::u16string_view text, std::u16string_view prefix);
// The name folded, for an index that finds a name under any spelling.
std::u16string Folded(std::u16string_view name);

}  // namespace casefold
