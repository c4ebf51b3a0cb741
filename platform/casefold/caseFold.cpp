/*
 * Folds and compares UTF-16 names through the one mapping in Upper, so two names are Equal exactly
 * when their Folded forms match.
 */
#include "casefold/caseFold.h"

#include <glib.h>

namespace casefold {

char16_t Upper(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  gunichar u = g_unichar_toupper(c);
  // The cast would cut off an upper-case form above 0xFFFF, so such a unit stays unfolded.
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

uint32_t UpperCodePoint(uint32_t cp) { return cp <= 0xFFFF ? Upper(static_cast<char16_t>(cp)) : cp; }

bool Equal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  // An empty prefix matches any text, even an empty one.
  return text.size() >= prefix.size() && Equal(text.substr(0, prefix.size()), prefix);
}

std::u16string Folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = Upper(c);
  return out;
}

}  // namespace casefold
