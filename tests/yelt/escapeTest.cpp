// The share helper's escaping of share names: every name becomes exactly one plain path
// component, the form is injective, and the size contract holds.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "guestTest.h"
#include "yelt/yelt.h"
#include "yelt/yeltTest.h"

namespace {

int32_t Size(const std::string& name) {
  return YeltEscape_GetSize(name.data(), static_cast<int32_t>(name.size()));
}

// The escaped name as the library asks for it: GetSize, then Do with n + 4 bytes.
std::string EscapeThroughHelper(const std::string& name) {
  int32_t n = Size(name);
  if (n == 0) return name;
  std::vector<char> buf(static_cast<size_t>(n) + 4, 'X');
  EXPECT_TRUE(YeltEscape_Do(name.data(), static_cast<int32_t>(name.size()), n + 4, buf.data()));
  return std::string(buf.data());
}

// One component that Windows takes as it stands: no separator or reserved character, no
// control character, no '%', valid UTF-8, not ending in a dot or space, not "." or "..".
bool IsPlainComponent(const std::string& s) {
  if (s == "." || s == "..") return false;
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|%", c) != nullptr) return false;
  }
  return s.empty() || (s.back() != '.' && s.back() != ' ');
}

struct EscapeCase {
  const char* name;
  std::string share;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

const EscapeCase kEscaped[] = {
    {"Backslash", "a\\b", "a^5Cb"},
    {"Slash", "a/b", "a^2Fb"},
    {"ParentComponents", "..\\..\\C$", "..^5C..^5CC$"},
    {"Dot", ".", "^2E"},
    {"DotDot", "..", ".^2E"},
    {"Environment", "%USERPROFILE%", "^25USERPROFILE^25"},
    {"Colon", "C:stream", "C^3Astream"},
    {"TrailingDot", "name.", "name^2E"},
    {"TrailingSpace", "name ", "name^20"},
    {"TrailingDotsAndSpaces", "a. .", "a. ^2E"},
    {"EscapeCharacter", "a^5Cb", "a^5E5Cb"},
    {"Reserved", "*?\"<>|", "^2A^3F^22^3C^3E^7C"},
    {"Controls", "a\tb\nc\x01\x1f\x7f", "a^09b^0Ac^01^1F^7F"},
    {"InvalidByte", "x\xffy", "x^FFy"},
    {"TruncatedSequence", "caf\xc3", "caf^C3"},
    {"Overlong", "\xc0\xaf", "^C0^AF"},
    {"Surrogate", "\xed\xa0\x80", "^ED^A0^80"},
    {"AboveUnicode", "\xf4\x90\x80\x80", "^F4^90^80^80"},
    {"LoneContinuation", "\x80Z", "^80Z"},
};

using EscapeTest = GuestTest;

class Escaping : public GuestTest, public testing::WithParamInterface<EscapeCase> {};

TEST_P(Escaping, GivesOnePlainComponentThatDecodesBack) {
  const EscapeCase& c = GetParam();
  int32_t n = Size(c.share);
  ASSERT_GT(n, 0);
  EXPECT_LE(c.escaped.size() + 1, static_cast<size_t>(n) + 4);
  std::string escaped = EscapeThroughHelper(c.share);
  EXPECT_EQ(c.escaped, escaped);
  EXPECT_TRUE(IsPlainComponent(escaped)) << escaped;
  std::string decoded;
  ASSERT_TRUE(yelt::UnescapeShareName(escaped, &decoded));
  EXPECT_EQ(c.share, decoded);
}

INSTANTIATE_TEST_SUITE_P(Names, Escaping, testing::ValuesIn(kEscaped),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(EscapeTest, PlainNamesGoInUnchanged) {
  const std::string kPlain[] = {
      "", "Documents", "My Share 2", " leading space", ".hidden", "a.b", "(x)[y]{z}!@#$&'+,;=~`-_",
      "Ünïcödé", "日本語のフォルダ", "emoji \xf0\x9f\x98\x80", "\xef\xbf\xbf",
  };
  for (const std::string& name : kPlain) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0, Size(name));
    EXPECT_EQ(name, yelt::EscapeShareName(name));
  }
}

// Random byte strings over an alphabet rich in what must be escaped: the output is always one
// plain component, decodes back, GetSize answers 0 exactly when nothing changes, and no two
// names share an escaped form.
TEST_F(EscapeTest, EscapingIsInjectiveAndSafeOnRandomNames) {
  const std::string alphabet = std::string("ab.. ^%:\\/*?\"<>|\t\x7f\x01") + "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xff\xc0\x80\xed";
  std::mt19937 rng(20240611);
  std::map<std::string, std::string> seen;  // escaped → name
  for (int i = 0; i < 5000; ++i) {
    std::string name;
    size_t len = rng() % 10;
    for (size_t k = 0; k < len; ++k) name += alphabet[rng() % alphabet.size()];
    std::string escaped = yelt::EscapeShareName(name);
    SCOPED_TRACE(testing::PrintToString(name));
    ASSERT_TRUE(name.empty() || IsPlainComponent(escaped)) << escaped;
    ASSERT_EQ(Size(name) == 0, escaped == name);
    ASSERT_EQ(escaped, EscapeThroughHelper(name));
    std::string decoded;
    ASSERT_TRUE(yelt::UnescapeShareName(escaped, &decoded));
    ASSERT_EQ(name, decoded);
    auto [it, fresh] = seen.emplace(escaped, name);
    ASSERT_TRUE(fresh || it->second == name) << "both " << it->second << " and " << name;
  }
}

// Do never writes past the size it is given, always terminates within it, and answers
// false exactly when the escaped name and its NUL don't fit.
TEST_F(EscapeTest, DoKeepsWithinTheSizeGiven) {
  const std::string name = "a\\b%c.";
  const std::string escaped = "a^5Cb^25c^2E";
  constexpr size_t kGuard = 32;
  for (int32_t size = 0; size <= static_cast<int32_t>(escaped.size()) + 3; ++size) {
    SCOPED_TRACE(size);
    std::vector<char> buf(static_cast<size_t>(size) + kGuard, '\xAB');
    bool ok = YeltEscape_Do(name.data(), static_cast<int32_t>(name.size()), size, buf.data());
    EXPECT_EQ(static_cast<size_t>(size) >= escaped.size() + 1, ok);
    for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) ASSERT_EQ('\xAB', buf[i]) << "byte " << i;
    if (size > 0) {
      EXPECT_NE(nullptr, std::memchr(buf.data(), '\0', static_cast<size_t>(size)));
    }
    if (ok) {
      EXPECT_EQ(escaped, std::string(buf.data()));
    }
  }
  EXPECT_FALSE(YeltEscape_Do(name.data(), static_cast<int32_t>(name.size()), 64, nullptr));
}

TEST_F(EscapeTest, OnlyWhatEscapingMakesDecodes) {
  for (const char* bad : {"^", "^4", "^4g", "^41", "a\\b", "%x", "name.", "^2e"}) {
    SCOPED_TRACE(bad);
    std::string out;
    EXPECT_FALSE(yelt::UnescapeShareName(bad, &out));
  }
}

TEST_F(EscapeTest, GetSizeIsNeverNegative) {
  EXPECT_EQ(0, YeltEscape_GetSize("abc", -5));
  EXPECT_EQ(0, YeltEscape_GetSize(nullptr, 3));
  std::string big(1000, '%');
  EXPECT_EQ(3000, Size(big));
}

}  // namespace
