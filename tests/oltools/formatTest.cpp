// Our printf engine: %S is UTF-16 text (formatted by us, whatever the C library thinks %S
// is), everything else behaves as printf does, and Debug/Log lines reach tests and the sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"
#include "testkit/kit.h"

namespace {

// Called through pointers: the compiler's printf check takes %S for wchar_t, which WCHAR is
// only on Windows.
char* (*const FormatW)(const char* fmt, ...) = &Unicode_Format;
// Takes ownership of the malloc'ed result: copies it, then frees it. A null result becomes
// "<null>", which stays distinct from the "(null)" that the formatter prints for a null argument.
std::string Take(char* s) {
  std::string out = s != nullptr ? s : "<null>";
  free(s);
  return out;
}

// A null the compiler can't see: a literal null for %s is a -Wformat-overflow error.
template <class T>
const T* Null() {
  // Reading through a volatile pointer makes the compiler load the value at run time, so it can't
  // conclude that the result is null.
  const T* volatile p = nullptr;
  return p;
}

// The zero is written out because a braced list gets no terminator of its own. The unit 0xD800
// needs a low surrogate after it, and u'b' is not one.
const char16_t kSurrogateOnly[] = {u'a', 0xD800, u'b', 0};

// All rows are formatted while the table is built, so a crash in one appears before any trace
// names it. In "Star" each asterisk consumes an int ahead of its value: 4 then 1, 3 then 2, 2 then
// "xyz". In "Flags", 3.14159 rounds to 3.142 and is zero-padded to eight characters. The unknown
// %y consumes no argument, so the %d after it still receives 1. Invalid UTF-16 makes the whole
// result null, not just its own part.
TEST(Format, TakesUtf16ForCapitalS) {
  const struct {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"Plain", Take(FormatW("%s: key %S\n", "Op", u"Software\\Orlavi")), "Op: key Software\\Orlavi\n"},
      {"Null", Take(FormatW("[%S]", Null<char16_t>())), "[(null)]"},
      {"NonAscii", Take(FormatW("%S", u"Bj\u00f6rk")), "Bj\xc3\xb6rk"},
      {"NonBmp", Take(FormatW("%S!", u"\U0001F600")), "\xf0\x9f\x98\x80!"},
      {"Two", Take(FormatW("'%S' '%S'", u"x", u"")), "'x' ''"},
      {"MixedWithInts", Take(FormatW("%d %S %u %x %c", -1, u"w", 4294967295u, 0xbeefu, 'Z')),
       "-1 w 4294967295 beef Z"},
      {"Hresult", Take(Unicode_Format("hr = 0x%x", static_cast<uint32_t>(E_INVALIDARG))),
       "hr = 0x80070057"},
      {"Width", Take(FormatW("[%5S|%-4S]", u"ab", u"c")), "[   ab|c   ]"},
      {"Precision", Take(FormatW("[%.2S]", u"abcdef")), "[ab]"},
      {"NarrowPrecision", Take(Unicode_Format("[%.3s|%5s]", "abcdef", "x")), "[abc|    x]"},
      {"Percent", Take(Unicode_Format("100%% %d", 5)), "100% 5"},
      {"Longs", Take(Unicode_Format("%ld %lld %zu %lu", -2L, -3LL, size_t{7}, 8UL)), "-2 -3 7 8"},
      {"Star", Take(Unicode_Format("[%*d|%-*d|%.*s]", 4, 1, 3, 2, 2, "xyz")), "[   1|2  |xy]"},
      {"Flags", Take(Unicode_Format("%+d %05d %#x %08.3f", 3, 42, 255u, 3.14159)),
       "+3 00042 0xff 0003.142"},
      {"UnknownConversionKept", Take(FormatW("%y %d", 1)), "%y 1"},
      {"NullNarrow", Take(Unicode_Format("%s", Null<char>())), "(null)"},
      {"InvalidUtf16IsNull", Take(FormatW("%S", kSurrogateOnly)), "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// The conversion must print nothing and leave its pointer argument alone, so a format string can't
// be used to change memory.
TEST(Format, NeverWritesThroughPercentN) {
  int target = 12345;
  EXPECT_EQ(Take(FormatW("ab%n", &target)), "ab");
  EXPECT_EQ(target, 12345);
}

TEST(Format, FailsOnTheArmedFault) {
  kit::ResetAll();
  // Arming the function by name with 0 makes the call return null, which lets a caller's failure
  // path be tested without exhausting memory.
  kit::ScopedFault fault{"Unicode_Format", 0};
  EXPECT_EQ(Unicode_Format("%s\\%s", "a", "b"), nullptr);
  kit::ResetAll();
}

class Aswprintf : public testing::Test {
 protected:
  // The UTF-16 counterpart of the free function Take, with the same ownership: the result is
  // copied and freed, and null becomes u"<null>".
  std::u16string Take(char16_t* s) {
    std::u16string out = s != nullptr ? s : u"<null>";
    free(s);
    return out;
  }
};

TEST_F(Aswprintf, FormatsUtf16) {
  // A start value that no result here has, so the check below proves that the call stored the
  // length. It counts UTF-16 units without the terminator: 21 for the folder name plus 4 for
  // ".lnk" gives 25.
  size_t length = 999;
  char16_t* name = Str_Aswprintf(&length, u"%S%S", u"Orlavi Shared Folders", u".lnk");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"Orlavi Shared Folders.lnk");
  EXPECT_EQ(length, 25u);
  free(name);
  EXPECT_EQ(Take(Str_Aswprintf(nullptr, u"%S", u"\U0001F600\u00e9")), u"\U0001F600\u00e9");
  // In a UTF-16 format, %s still takes UTF-8 text and converts it: the two bytes c3 a9 become the
  // single unit 00e9.
  EXPECT_EQ(Take(Str_Aswprintf(nullptr, u"%s=%d,%u,%x", "caf\xc3\xa9", -5, 7u, 0x80070057u)),
            u"caf\u00e9=-5,7,80070057");
  EXPECT_EQ(Take(Str_Aswprintf(nullptr, u"[%S]", Null<char16_t>())), u"[(null)]");
  EXPECT_EQ(Take(Str_Aswprintf(nullptr, u"%c:", static_cast<int>(u'X'))), u"X:");
  // A lone surrogate in a %S text is copied as it is (no conversion happens); invalid UTF-8 in
  // a %s text can't become UTF-16.
  EXPECT_EQ(Take(Str_Aswprintf(nullptr, u"%S", kSurrogateOnly)), std::u16string(kSurrogateOnly));
  EXPECT_EQ(Take(Str_Aswprintf(nullptr, u"%s", "a\xff")), u"<null>");
}

// On failure the length output is not touched, so callers have to test the returned pointer and
// can't rely on a length of zero.
TEST_F(Aswprintf, FailsOnTheArmedFaultLeavingTheLength) {
  kit::ResetAll();
  kit::ScopedFault fault{"Str_Aswprintf", 0};
  size_t length = 999;
  EXPECT_EQ(Str_Aswprintf(&length, u"%S", u"x"), nullptr);
  EXPECT_EQ(length, 999u);
  kit::ResetAll();
}

class Logging : public testing::Test {
 protected:
  void SetUp() override { oltools::test::ResetForTest(); }
  void TearDown() override {
    // The sink set by a test may capture that test's local variables by reference, so it has to be
    // removed before anything logs again.
    oltools::test::SetLineSink(nullptr);
    oltools::test::SetPanicHook(nullptr);
    oltools::test::ResetForTest();
  }
};

TEST_F(Logging, CapturesEachLineFormatted) {
  Debug("%s: Failed to open registry key %S, err = %d\n", "GetSharesMRURootPathW",
         u"Software\\MRU", 2);
  Log("%s: Failed to map drive '%c': %d\n", "MapDrive_MapToFreeDrive", 'Z', 85);
  // Logging treats bad text differently from Unicode_Format: the lone surrogate is replaced by
  // U+FFFD, bytes ef bf bd, and the rest of the line survives, where Unicode_Format returns null.
  Debug("%s: extended info: %d '%S' '%S'\n", "LogNetError", 5, kSurrogateOnly,
         Null<char16_t>());
  std::vector<std::string> lines = oltools::test::CapturedLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "GetSharesMRURootPathW: Failed to open registry key Software\\MRU, err = 2\n");
  EXPECT_EQ(lines[1], "MapDrive_MapToFreeDrive: Failed to map drive 'Z': 85\n");
  // The literal is split before the b because a hex escape takes every hex digit that follows, and
  // \xbdb would be read as one escape.
  EXPECT_EQ(lines[2], "LogNetError: extended info: 5 'a\xef\xbf\xbd" "b' '(null)'\n")
      << "a log line is never lost to bad text";
}

TEST_F(Logging, PassesLinesToTheSinkWithTheirSource) {
  std::vector<std::string> seen;
  // The source is the name of the function that logged, and the line arrives exactly as formatted:
  // "B: two" has no newline because its format has none.
  oltools::test::SetLineSink([&](const char* source, const std::string& line) {
    seen.push_back(std::string(source) + "|" + line);
  });
  Debug("%s: one\n", "A");
  Log("%s: two", "B");
  EXPECT_EQ(seen, (std::vector<std::string>{"Debug|A: one\n", "Log|B: two"}));
}

// Each thread writes 500 lines, so a total of 1000 shows that none was lost. The order isn't
// checked, because the threads may interleave in any way.
TEST_F(Logging, IsSafeFromTwoThreads) {
  std::thread other([] {
    for (int i = 0; i < 500; ++i) Debug("%s: other %d\n", "T", i);
  });
  for (int i = 0; i < 500; ++i) Log("%s: main %d\n", "M", i);
  // Without joining first, the count could be taken while the other thread is still logging.
  other.join();
  EXPECT_EQ(oltools::test::CapturedLines().size(), 1000u);
}

TEST_F(Logging, PanicRunsTheHook) {
  // Throwing is how the hook gets control out of Panic, so the FAIL below is reached only if Panic
  // comes back normally.
  oltools::test::SetPanicHook([](const std::string& message) { throw std::runtime_error(message); });
  try {
    Panic("MEM_ALLOC %s:%d\n", "lib/yeltUsability/mapLinkRootShare", 138);
    FAIL() << "Panic returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "MEM_ALLOC lib/yeltUsability/mapLinkRootShare:138\n");
  }
}

// EXPECT_DEATH runs the statement in a child process and matches the pattern against its stderr,
// so the test program itself survives.
TEST(PanicDeathTest, EndsTheProcessWithoutAHook) {
  EXPECT_DEATH(Panic("%s: gone %d\n", "X", 1), "PANIC: X: gone 1");
}

}  // namespace
