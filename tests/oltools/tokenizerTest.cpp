// The tokenizers that read the host's RPC argument: where the cursor is left, what counts as
// a delimiter, and which number texts are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "oltools/oltools.h"

namespace {

// Start and cursor are byte offsets, not character counts: "d\xc3\xa9j\xc3\xa0" shows four letters
// but leaves the cursor at 6.
struct TokenCase {
  const char* name;
  const char* text;
  uint32_t start;
  const char* token;  // null: none
  uint32_t cursor;    // where the cursor is left
};
// GoogleTest finds this overload by argument type and prints the row's name on failure instead of
// dumping the struct's bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// For "a  b", a call from 0 returns "a" and leaves the cursor at 1, on the first space. The next
// call starts there, skips both spaces, returns "b" and stops at 4, on the NUL. When no token is
// left, the cursor still moves to the end.
const TokenCase kTokens[] = {
    {"FirstWord", "desktop 1 5", 0, "desktop", 7},
    {"CursorOnDelimiterNotPast", "a  b", 0, "a", 1},
    {"LeadingDelimitersSkipped", "   abc def", 0, "abc", 6},
    {"FromTheDelimiterLeftBefore", "a  b", 1, "b", 4},
    {"LastTokenEndsOnNul", "a b", 1, "b", 3},
    {"TabIsNotADelimiter", "a\tb c", 0, "a\tb", 3},
    {"Empty", "", 0, nullptr, 0},
    {"SpacesOnly", "    ", 0, nullptr, 4},
    {"TrailingSpaces", "x   ", 1, nullptr, 4},
    {"CursorAtTheEnd", "abc", 3, nullptr, 3},
    {"NonAscii", "d\xc3\xa9j\xc3\xa0 vu", 0, "d\xc3\xa9j\xc3\xa0", 6},
};

class TokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, ReturnsTheRunAndLeavesTheCursorAfterIt) {
  const TokenCase& c = GetParam();
  uint32_t cursor = c.start;
  char* token = StrUtil_GetNextToken(&cursor, c.text, " ");
  if (c.token == nullptr) {
    // The streamed message is evaluated only when the check fails, and then token is not null.
    EXPECT_EQ(token, nullptr) << token;
  } else {
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, c.token);
  }
  EXPECT_EQ(cursor, c.cursor);
  free(token);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, TokenTable, testing::ValuesIn(kTokens),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Tokenizer, WalksAWholeArgumentTokenByToken) {
  const char* text = " desktop 1  5 x y ";
  const char* expected[] = {"desktop", "1", "5", "x", "y"};
  uint32_t cursor = 0;
  for (const char* want : expected) {
    SCOPED_TRACE(want);
    char* token = StrUtil_GetNextToken(&cursor, text, " ");
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, want);
    // The cursor rests on the delimiter or the NUL, never beyond it, which is why it can be handed
    // straight to the next call.
    EXPECT_TRUE(text[cursor] == ' ' || text[cursor] == '\0') << "cursor " << cursor;
    free(token);
  }
  // The trailing space is skipped and nothing follows it, so the walk ends with null and not with
  // an empty token.
  EXPECT_EQ(StrUtil_GetNextToken(&cursor, text, " "), nullptr);
}

TEST(Tokenizer, NeverReadsPastTheNul) {
  // The text sits at the very end of its own heap block: ASan reports any read past it.
  for (const char* s : {"", " ", "abc", "abc ", "  7"}) {
    SCOPED_TRACE(s);
    // The size includes the terminator, so the block ends exactly at the NUL and the last valid
    // cursor is n - 1.
    size_t n = std::char_traits<char>::length(s) + 1;
    char* exact = static_cast<char*>(malloc(n));
    std::char_traits<char>::copy(exact, s, n);
    uint32_t cursor = 0;
    while (char* token = StrUtil_GetNextToken(&cursor, exact, " ")) free(token);
    EXPECT_EQ(cursor, n - 1);
    uint32_t value = 0;
    cursor = 0;
    StrUtil_GetNextUintToken(&value, &cursor, exact, " ");
    // Only an upper bound fits here, because the number reader may stop sooner: for "abc " it
    // refuses the token with the cursor at 3, while n - 1 is 4.
    EXPECT_LE(cursor, n - 1);
    free(exact);
  }
}

TEST(Tokenizer, StaysLinearOnLongTexts) {
  // Two hundred thousand one-byte tokens: a tokenizer that rescans from 0 would take hours.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "7 ";
  uint32_t cursor = 0;
  uint32_t value = 0;
  int count = 0;
  while (StrUtil_GetNextUintToken(&value, &cursor, text.c_str(), " ")) ++count;
  EXPECT_EQ(count, 200000);
  // The last call finds only the final space, skips it and fails, which leaves the cursor at the
  // end of the text, 400000.
  EXPECT_EQ(cursor, text.size());
}

struct UintCase {
  const char* name;
  const char* text;
  bool ok;
  uint32_t value;
  uint32_t cursor;
};
void PrintTo(const UintCase& c, std::ostream* os) { *os << c.name; }

// The limit is on the value, not on the number of digits: 22 characters of zeros and 4294967295
// are accepted, while 4294967296 is refused because it needs a 33rd bit. A tab isn't a delimiter
// here, so "1\t2" is one token and fails as a number.
const UintCase kUints[] = {
    {"Zero", "0", true, 0, 1},
    {"Largest", "4294967295", true, 4294967295u, 10},
    {"OnePastLargest", "4294967296", false, 0, 10},
    {"HugeDigitString", "99999999999999999999999999999999", false, 0, 32},
    {"LeadingZerosAccepted", "007", true, 7, 3},
    {"ManyLeadingZeros", "0000000000004294967295", true, 4294967295u, 22},
    {"MinusSign", "-1", false, 0, 2},
    {"PlusSign", "+1", false, 0, 2},
    {"TrailingLetter", "1x", false, 0, 2},
    {"Hex", "0x10", false, 0, 4},
    {"TabInside", "1\t2", false, 0, 3},
    {"LeadingSpacesSkipped", "  42 rest", true, 42, 4},
    {"Empty", "", false, 0, 0},
    {"SpacesOnly", "   ", false, 0, 3},
};

class UintTable : public testing::TestWithParam<UintCase> {};

TEST_P(UintTable, ReadsOnlyStrictDecimal) {
  const UintCase& c = GetParam();
  uint32_t value = 0xDEADBEEF;  // poisoned: written on success only
  uint32_t cursor = 0;
  EXPECT_EQ(StrUtil_GetNextUintToken(&value, &cursor, c.text, " "), c.ok);
  EXPECT_EQ(value, c.ok ? c.value : 0xDEADBEEF);
  // A refused token is consumed too: "1x" leaves the cursor at 2. A caller that wants to try the
  // same text another way has to save the cursor first.
  EXPECT_EQ(cursor, c.cursor);
}

INSTANTIATE_TEST_SUITE_P(All, UintTable, testing::ValuesIn(kUints),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
