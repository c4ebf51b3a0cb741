// The tokenizers the RPC command reader uses. The cursor is a 32-bit byte position that
// callers only ever get from us (or move by bytes they checked), so we start at it and
// never rescan from 0: reading a whole argument is linear in its length.
#include <cstring>

#include "internal.h"
#include "oltools/oltools.h"
#include "testkit/kit.h"

using namespace oltools::detail;

namespace {

bool IsDelimiter(char c, const char* delimiters) {
  return c != '\0' && std::strchr(delimiters, c) != nullptr;
}

// Finds the next token from *index: skips delimiters, then takes the run of other bytes up
// to a delimiter or the NUL. Leaves *index on the byte after the token, or on the NUL when
// nothing is left. False when there is no token (or the cursor couldn't hold its end).
bool NextToken(uint32_t* index, const char* text, const char* delimiters, size_t* begin,
               size_t* end) {
  size_t pos = *index;
  while (IsDelimiter(text[pos], delimiters)) ++pos;
  size_t first = pos;
  while (text[pos] != '\0' && !IsDelimiter(text[pos], delimiters)) ++pos;
  if (pos > UINT32_MAX) return false;
  *index = static_cast<uint32_t>(pos);
  *begin = first;
  *end = pos;
  return pos > first;
}

}  // namespace

extern "C" {

// The next token as a new string, or null when only delimiters (or nothing) remain.
char* StrUtil_GetNextToken(uint32_t* index, const char* text, const char* delimiters) {
  if (index == nullptr || text == nullptr || delimiters == nullptr) return nullptr;
  uint32_t start = *index;
  size_t begin = 0, end = 0;
  char* token = nullptr;
  if (NextToken(index, text, delimiters, &begin, &end)) {
    token = MallocCopy(std::string_view(text + begin, end - begin));
  }
  kit::Trace("StrUtil_GetNextToken", Printf("%u", start),
             Quote(token) + Printf(" @%u", *index));
  return token;
}

// The next token read as an unsigned 32-bit decimal number. Only the digits 0-9 make a
// number: no sign, no spaces, no "0x"; leading zeros are allowed ("007" is 7); values past
// 4294967295 are refused. *value is written only on success; on failure the cursor still
// moves past the token (the caller refuses the whole argument anyway).
bool StrUtil_GetNextUintToken(uint32_t* value, uint32_t* index, const char* text,
                              const char* delimiters) {
  if (value == nullptr || index == nullptr || text == nullptr || delimiters == nullptr) {
    return false;
  }
  uint32_t start = *index;
  size_t begin = 0, end = 0;
  bool ok = NextToken(index, text, delimiters, &begin, &end);
  uint64_t n = 0;
  for (size_t i = begin; ok && i < end; ++i) {
    char c = text[i];
    ok = c >= '0' && c <= '9';
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) ok = false;
  }
  if (ok) *value = static_cast<uint32_t>(n);
  kit::Trace("StrUtil_GetNextUintToken", Printf("%u", start),
             (ok ? std::to_string(n) : std::string("false")) + Printf(" @%u", *index));
  return ok;
}

}  // extern "C"
