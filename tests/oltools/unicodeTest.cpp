// Conversions between UTF-8 and UTF-16 (strict both ways), and the code-point operations on
// text that may not be valid UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "oltools/oltools.h"
#include "testkit/kit.h"

namespace {

// Copies up to the first zero unit, so the pointer must be non-null and the text terminated.
std::u16string Wide(const void* p) { return static_cast<const char16_t*>(p); }

struct ToUtf16Case {
  const char* name;
  const char* text;
  bool ok;
  std::u16string expected;
};
void PrintTo(const ToUtf16Case& c, std::ostream* os) { *os << c.name; }

// The refused rows each break a different UTF-8 rule: c0 af spells U+002F in two bytes where one
// is enough, ed a0 80 encodes the surrogate U+D800, and f4 90 80 80 is U+110000, one past the last
// code point. The whole text is refused; no part of it is converted.
const ToUtf16Case kToUtf16[] = {
    {"Ascii", "C:\\Users\\u", true, u"C:\\Users\\u"},
    {"Empty", "", true, u""},
    {"TwoByte", "caf\xc3\xa9", true, u"caf\u00e9"},
    {"ThreeByte", "\xe2\x82\xac", true, u"\u20ac"},
    {"NonBmp", "\xf0\x9f\x98\x80", true, u"\U0001F600"},
    {"LoneContinuation", "a\x80", false, u""},
    {"TruncatedSequence", "\xe2\x82", false, u""},
    {"Overlong", "\xc0\xaf", false, u""},
    {"EncodedSurrogate", "\xed\xa0\x80", false, u""},
    {"BeyondUnicode", "\xf4\x90\x80\x80", false, u""},
    {"Latin1Byte", "caf\xe9", false, u""},
};

class ToUtf16Table : public testing::TestWithParam<ToUtf16Case> {};

TEST_P(ToUtf16Table, ConvertsOrRefuses) {
  const ToUtf16Case& c = GetParam();
  void* w = Unicode_GetAllocBytes(c.text, OLTOOLS_ENCODING_UTF16LE);
  if (!c.ok) {
    // The cast pointer is read only if the check fails, that is, when there is a text to show.
    EXPECT_EQ(w, nullptr) << "converted: " << kit::Utf16ToUtf8Lossy(static_cast<char16_t*>(w));
  } else {
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Wide(w), c.expected);
  }
  free(w);
}

INSTANTIATE_TEST_SUITE_P(All, ToUtf16Table, testing::ValuesIn(kToUtf16),
                         [](const auto& i) { return std::string(i.param.name); });

struct ToUtf8Case {
  const char* name;
  // A std::u16string carries its own size, so a row can hold a zero unit or an unpaired surrogate.
  std::u16string units;  // converted with its length in bytes
  bool ok;
  const char* expected;
};
void PrintTo(const ToUtf8Case& c, std::ostream* os) { *os << c.name; }

const ToUtf8Case kToUtf8[] = {
    {"Ascii", u"Desktop", true, "Desktop"},
    {"NonAscii", u"Bj\u00f6rk \u20ac", true, "Bj\xc3\xb6rk \xe2\x82\xac"},
    {"SurrogatePair", u"\U0001F600", true, "\xf0\x9f\x98\x80"},
    {"LoneHighSurrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", false, nullptr},
    {"LoneLowSurrogate", std::u16string(u"a") + char16_t(0xDC00), false, nullptr},
    {"HighSurrogateAtEnd", std::u16string(u"ab") + char16_t(0xDBFF), false, nullptr},
    {"SwappedPair", std::u16string() + char16_t(0xDE00) + char16_t(0xD83D), false, nullptr},
    {"StopsAtNulInsideLength", std::u16string(u"ab\0cd", 5), true, "ab"},
};

class ToUtf8Table : public testing::TestWithParam<ToUtf8Case> {};

TEST_P(ToUtf8Table, ConvertsOrRefusesByLengthAndToTheNul) {
  const ToUtf8Case& c = GetParam();
  // The length argument counts bytes, so the number of units is doubled: "Desktop" has 7 units and
  // is passed as 14. The call below passes -1 instead, which means up to the NUL and needs a
  // terminated text.
  char* byLength = Unicode_AllocWithLength(c.units.data(), 2 * static_cast<int64_t>(c.units.size()),
                                           OLTOOLS_ENCODING_UTF16LE);
  char* toNul = Unicode_AllocWithLength(c.units.c_str(), -1, OLTOOLS_ENCODING_UTF16LE);
  if (!c.ok) {
    EXPECT_EQ(byLength, nullptr) << byLength;
    EXPECT_EQ(toNul, nullptr) << toNul;
  } else {
    ASSERT_NE(byLength, nullptr);
    ASSERT_NE(toNul, nullptr);
    EXPECT_STREQ(byLength, c.expected);
    EXPECT_STREQ(toNul, c.expected);
  }
  free(byLength);
  free(toNul);
}

INSTANTIATE_TEST_SUITE_P(All, ToUtf8Table, testing::ValuesIn(kToUtf8),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AllocWithLength, HonoursTheLengthWithoutANul) {
  // Exactly four units on the heap, no NUL after them: ASan catches a read past them.
  auto* units = static_cast<char16_t*>(malloc(8));
  std::char_traits<char16_t>::copy(units, u"abcd", 4);
  // Four bytes are two units, hence "ab". The result is terminated even though the source isn't.
  char* two = Unicode_AllocWithLength(units, 4, OLTOOLS_ENCODING_UTF16LE);
  char* four = Unicode_AllocWithLength(units, 8, OLTOOLS_ENCODING_UTF16LE);
  EXPECT_STREQ(two, "ab");
  EXPECT_STREQ(four, "abcd");
  EXPECT_EQ(Unicode_AllocWithLength(units, 3, OLTOOLS_ENCODING_UTF16LE), nullptr)
      << "an odd byte count is not UTF-16";
  free(two);
  free(four);
  free(units);
}

// For ASCII a unit is one byte, so a length of 3 gives "abc". A single byte above 0x7f fails the
// whole call; nothing is dropped or replaced. An encoding the function doesn't know also gives
// null.
TEST(AllocWithLength, AsciiCopiesSevenBitTextOnly) {
  char* copy = Unicode_AllocWithLength("Software\\Orlavi", -1, OLTOOLS_ENCODING_ASCII);
  EXPECT_STREQ(copy, "Software\\Orlavi");
  free(copy);
  char* part = Unicode_AllocWithLength("abcdef", 3, OLTOOLS_ENCODING_ASCII);
  EXPECT_STREQ(part, "abc");
  free(part);
  EXPECT_EQ(Unicode_AllocWithLength("caf\xc3\xa9", -1, OLTOOLS_ENCODING_ASCII), nullptr);
  EXPECT_EQ(Unicode_AllocWithLength("abc", -1, 7), nullptr) << "unknown encoding";
  EXPECT_EQ(Unicode_GetAllocBytes("abc", OLTOOLS_ENCODING_ASCII), nullptr)
      << "GetAllocBytes makes UTF-16 only";
}

TEST(Conversions, FailOnTheArmedCall) {
  kit::ResetAll();
  // With nth=2 the first call works as usual and only the second fails, which is how a test
  // reaches a failure in the middle of a sequence.
  kit::ScopedFault fault{"Unicode_GetAllocBytes", 0, /*nth=*/2};
  void* first = Unicode_GetAllocBytes("a", OLTOOLS_ENCODING_UTF16LE);
  void* second = Unicode_GetAllocBytes("a", OLTOOLS_ENCODING_UTF16LE);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  free(first);
  // Faults are kept per function name, so this one can be armed while the first is still in scope.
  // Without an nth it hits the next call.
  kit::ScopedFault back{"Unicode_AllocWithLength", 0};
  EXPECT_EQ(Unicode_AllocWithLength(u"a", -1, OLTOOLS_ENCODING_UTF16LE), nullptr);
  kit::ResetAll();
}

// --- Code-point operations ----------------------------------------------------------------

struct CompareCase {
  const char* name;
  const char* a;
  int64_t aStart, aLength;
  const char* b;
  int64_t bStart, bLength;
  bool ignoreCase;
  bool equal;
};
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// The byte ff can't occur in valid UTF-8. Rows use this text to show that a text is checked as a
// whole, even where the range stops before the bad byte.
const char kInvalid[] = "ab\xff";

// The 20 in "PrefixRange" is the code-point length of \\srv\Shared Folders, so the tail \x is left
// out of the comparison. In "RangesInCodePoints" start 2 skips two letters that take four bytes.
// Invalid or null text never compares equal, not even with itself, so a result of 0 can be relied
// on as a real match.
const CompareCase kCompares[] = {
    {"Equal", "documents", 0, -1, "documents", 0, -1, false, true},
    {"CaseMatters", "Documents", 0, -1, "documents", 0, -1, false, false},
    {"IgnoreCase", "Documents \xc3\x89T\xc3\x89", 0, -1, "documents \xc3\xa9t\xc3\xa9", 0, -1, true, true},
    {"IgnoreCaseStillDiffers", "abc", 0, -1, "abd", 0, -1, true, false},
    {"Prefix", "abc", 0, -1, "ab", 0, -1, false, false},
    {"PrefixRange", "\\\\srv\\Shared Folders\\x", 0, 20, "\\\\srv\\Shared Folders", 0, 20, false, true},
    {"RangesInCodePoints", "\xc3\xa9\xc3\xa9xy", 2, 2, "xy", 0, -1, false, true},
    {"NonBmpIsOneCodePoint", "\xf0\x9f\x98\x80z", 1, 1, "z", 0, 1, false, true},
    {"RangePastEndIsClamped", "ab", 0, 10, "ab", 0, -1, false, true},
    {"BothEmpty", "", 0, -1, "", 0, -1, false, true},
    {"InvalidFirst", kInvalid, 0, -1, kInvalid, 0, -1, false, false},
    {"InvalidOutsideTheRange", kInvalid, 0, 2, "ab", 0, 2, false, false},
    {"InvalidSecond", "ab", 0, -1, "a\xc3", 0, -1, false, false},
    {"Null", nullptr, 0, -1, "", 0, -1, false, false},
    {"NegativeStart", "ab", -1, -1, "ab", 0, -1, false, false},
};

class CompareTable : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareTable, AnswersZeroOnlyWhenEqual) {
  const CompareCase& c = GetParam();
  int32_t r = Unicode_CompareRange(c.a, c.aStart, c.aLength, c.b, c.bStart, c.bLength, c.ignoreCase);
  // Only zero or non-zero is checked, because for invalid input the sign carries no meaning here.
  // Ordering of valid texts has its own test below.
  EXPECT_EQ(r == 0, c.equal) << "answer " << r;
}

INSTANTIATE_TEST_SUITE_P(All, CompareTable, testing::ValuesIn(kCompares),
                         [](const auto& i) { return std::string(i.param.name); });

// A text that is a prefix of the other sorts first, so "ab" comes before "abc".
TEST(CompareRange, OrdersByCodePoint) {
  EXPECT_LT(Unicode_CompareRange("a", 0, -1, "b", 0, -1, false), 0);
  EXPECT_GT(Unicode_CompareRange("b", 0, -1, "a", 0, -1, false), 0);
  EXPECT_LT(Unicode_CompareRange("ab", 0, -1, "abc", 0, -1, false), 0);
}

struct FindCase {
  const char* name;
  const char* text;
  const char* sought;
  int64_t index;
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

// In "vevevari" the attempt at 0 matches three letters and fails on the fourth; the search must
// then go back to index 2, since skipping the matched letters would miss the hit. Two accented
// letters before the hit give index 2, although it starts at byte 4.
const FindCase kFinds[] = {
    {"Found", "mouse vevari keyboard", "vevari", 6},
    {"AtStart", "vevari", "vevari", 0},
    {"NotFound", "mouse keyboard", "vevari", -1},
    {"CaseSensitive", "VEVARI", "vevari", -1},
    {"OverlappingPrefix", "vevevari", "vevari", 2},
    {"IndexInCodePoints", "\xc3\xa9\xc3\xa9vevari", "vevari", 2},
    {"EmptySoughtAtStart", "abc", "", 0},
    {"SoughtLonger", "vev", "vevari", -1},
    {"InvalidText", "vevari\xff", "vevari", -1},
    {"InvalidSought", "vevari", "ve\xff", -1},
    {"NullText", nullptr, "vevari", -1},
};

class FindTable : public testing::TestWithParam<FindCase> {};

TEST_P(FindTable, AnswersTheFirstIndexOrMinusOne) {
  const FindCase& c = GetParam();
  // The answer -1 covers not found, invalid and null text alike, so a caller can't tell these
  // apart from the result.
  EXPECT_EQ(Unicode_FindSubstrInRange(c.text, 0, -1, c.sought, 0, -1), c.index);
}

INSTANTIATE_TEST_SUITE_P(All, FindTable, testing::ValuesIn(kFinds),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FindSubstrInRange, SearchesOnlyTheRange) {
  // The range starts at 1 and the hit lies 2 further on, but the answer is 3: indexes are relative
  // to the text, not to the range.
  EXPECT_EQ(Unicode_FindSubstrInRange("ab ab", 1, -1, "ab", 0, -1), 3) << "index from the text's start";
  // The range holds "abca", so the hit at 0 counts and the one at 3 would run past the range.
  EXPECT_EQ(Unicode_FindSubstrInRange("abcab", 0, 4, "ab", 0, -1), 0);
  EXPECT_EQ(Unicode_FindSubstrInRange("xxab", 0, 3, "ab", 0, -1), -1) << "match crosses the range end";
  EXPECT_EQ(Unicode_FindSubstrInRange("xxab", 0, -1, "zab", 1, -1), 2) << "sought range";
}

// Two, three and four bytes in one text still count as three code points. The last invalid row, ed
// bf bf, encodes the surrogate U+DFFF. Bad and null text answer -1, which keeps them apart from
// the empty text's 0.
TEST(LengthInCodePoints, CountsCodePointsOrAnswersMinusOne) {
  const struct {
    const char* text;
    int64_t length;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 3},
      {"ab\xff", -1},
      {"\xe2\x82", -1},
      {"\xed\xbf\xbf", -1},
      {nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(Unicode_LengthInCodePoints(c.text), c.length);
  }
}

// The arguments are variadic, so the null is the only mark of their end; without it the call would
// read arguments that were never passed. With no texts at all the result is an empty string, still
// allocated and freed by the caller.
TEST(Join, ConcatenatesUpToTheNull) {
  char* joined = Unicode_Join("S-1-5-21", "\\", "Software\\Orlavi", nullptr);
  EXPECT_STREQ(joined, "S-1-5-21\\Software\\Orlavi");
  free(joined);
  char* none = Unicode_Join(nullptr);
  EXPECT_STREQ(none, "");
  free(none);
}

}  // namespace
