// Share paths below the shared-folders root, the prefix test, and the remembered root share.
#include <climits>
#include <functional>
#include <optional>
#include <stdexcept>

#include "libraryFixture.h"
#include "oltools/oltoolsTest.h"
#include "mapLinkRootShare/rootShare.h"
#include "sharePaths.h"

namespace {

// The root an operation answered, as expected (none, or that text); released either way.
void ExpectRoot(const std::optional<std::string>& expected, WCHAR* root) {
  // No check in here is fatal, so control reaches the free at the end whether or not the
  // expectation held.
  if (expected) {
    EXPECT_NE(nullptr, root) << Lines();
    // EXPECT_NE records a failure and goes on, so a null root must be kept away from the
    // conversion to UTF-8.
    if (root) {
      EXPECT_EQ(*expected, U8(root));
    }
  } else {
    EXPECT_EQ(nullptr, root);
  }
  std::free(root);
}

using Setup = std::function<void(win32emu::Settings&)>;
// The case tables below are built from this string during static initialization, which runs in
// order of definition within a file, so it must stay above them. It is 24 code units long, which
// the byte count in the registry write trace rests on.
const std::string kRoot = "\\\\yeltsrv\\Shared Folders";

// Rows without a setup need this rather than an empty std::function, because the tests call setup
// unconditionally and calling an empty one throws std::bad_function_call.
void NoSetup(win32emu::Settings&) {}

// One call to make fail and the value it then answers. A row that writes {} gets a null call, and
// the tests then arm nothing.
struct FaultArm {
  const char* call = nullptr;
  int64_t result = 0;
};

// ----- GetSharesDefaultRootPathW ------------------------------------------------------------

struct DefaultRootCase {
  const char* name;
  Setup setup;
  FaultArm fault;
  // No value means the function must answer null, which differs from answering an empty string.
  std::optional<std::string> root;
  // Null stands for no message; the test hands on "" in its place.
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// output instead of the raw bytes of the struct.
void PrintTo(const DefaultRootCase& c, std::ostream* os) { *os << c.name; }

// The query root comes back unchanged, a trailing backslash included. Failures before the
// conversion share one message, and only a failed conversion to UTF-16 has its own, so the message
// tells which stage gave up.
const DefaultRootCase kDefaultRootCases[] = {
    {"Root", NoSetup, {}, kRoot, nullptr},
    {"KeepsTrailingBackslash", [](auto& s) { s.queryRoot.text = kRoot + "\\"; }, {}, kRoot + "\\", nullptr},
    {"IgnoresRegistrySource", [](auto& s) { s.registryRoot.available = false; }, {}, kRoot, nullptr},
    {"SourceFalse", [](auto& s) { s.queryRoot.available = false; }, {}, std::nullopt,
     "GetSharesDefaultRootPathW: Unable to get YELT Default Root Path.\n"},
    {"SourceFalseHandsOut",
     [](auto& s) {
       // The false answer has to decide alone: with the flag below set as well, the expected
       // result and message are the same as in the SourceFalse row.
       s.queryRoot.available = false;
       s.queryRoot.handOutOnFalse = true;
     },
     {}, std::nullopt, "GetSharesDefaultRootPathW: Unable to get YELT Default Root Path.\n"},
    {"RedirectorStopped", [](auto& s) { s.redirectorRunning = false; }, {}, std::nullopt,
     "GetSharesDefaultRootPathW: Unable to get YELT Default Root Path.\n"},
    {"EmptyRoot", [](auto& s) { s.queryRoot.text = ""; }, {}, std::nullopt,
     "GetSharesDefaultRootPathW: Unable to get YELT Default Root Path.\n"},
    {"HelperFault", NoSetup, {"YeltHlpr_QuerySharesDefaultRootPath", 0}, std::nullopt,
     "GetSharesDefaultRootPathW: Unable to get YELT Default Root Path.\n"},
    // A root that is no share is none: the mapping and the link then get none.
    {"ServerOnlyRoot", [](auto& s) { s.queryRoot.text = "\\\\filer"; }, {}, std::nullopt,
     "GetSharesDefaultRootPathW: Unable to get YELT Default Root Path.\n"},
    {"DriveRoot", [](auto& s) { s.queryRoot.text = "D:\\"; }, {}, std::nullopt,
     "GetSharesDefaultRootPathW: Unable to get YELT Default Root Path.\n"},
    {"ConversionFails", NoSetup, {"Unicode_GetAllocBytes", 0}, std::nullopt,
     "GetSharesDefaultRootPathW: Unable to convert YELT Default Root Path to UTF16.\n"},
};

class DefaultRoot : public LibraryTest, public testing::WithParamInterface<DefaultRootCase> {};

TEST_P(DefaultRoot, AnswersTheQueryRootAsUtf16) {
  const DefaultRootCase& c = GetParam();
  c.setup(guest().settings);
  // The optional lets a row go without a fault, and keeps an armed one alive until the test body
  // ends.
  std::optional<kit::ScopedFault> fault;
  if (c.fault.call) fault.emplace(c.fault.call, c.fault.result);
  // The caller owns the returned string; ExpectRoot takes it over and frees it.
  WCHAR* root = yu::GetSharesDefaultRootPathW();
  ExpectRoot(c.root, root);
  ExpectMessage(c.message ? c.message : "");
}

// The case name becomes part of the test name, so names must be unique within a table and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultRoot, testing::ValuesIn(kDefaultRootCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ----- YeltShareToUncPath --------------------------------------------------------------------

struct UncCase {
  const char* name;
  // Passed on through c_str(), so the function under test sees the name only up to its first NUL.
  std::string share;
  Setup setup;
  FaultArm fault;
  std::optional<std::string> unc;
  const char* message;
};

void PrintTo(const UncCase& c, std::ostream* os) { *os << c.name; }

// Rows whose root can't be read and rows whose root is no share expect this same text, so the log
// doesn't tell the two apart.
const char kNoRegistryRoot[] = "YeltShareToUncPath: Cannot get YELT Default Root Path.\n";
const char kCannotEscape[] = "YeltShareToUncPath: Cannot escape the share name.\n";

// The path is the root, one backslash and the escaped name. A root that already ends in a
// backslash therefore gives two, and an empty name leaves the path ending in one. Escaping writes
// a byte as ^ and two hex digits: the backslash in a\b is 0x5C, which gives a^5Cb.
const UncCase kUncCases[] = {
    {"Plain", "Music", NoSetup, {}, kRoot + "\\Music", nullptr},
    {"NonAscii", "Müsik 日本", NoSetup, {}, kRoot + "\\Müsik 日本", nullptr},
    {"RootWithTrailingBackslash", "Music", [](auto& s) { s.registryRoot.text = kRoot + "\\"; }, {},
     kRoot + "\\\\Music", nullptr},
    {"EmptyShare", "", NoSetup, {}, kRoot + "\\", nullptr},
    {"UsesRegistrySource", "Music",
     [](auto& s) {
       // The two sources are set apart, this root in one and the other switched off, so the
       // expected path can only come from the registry source.
       s.registryRoot.text = "\\\\reg\\root";
       s.queryRoot.available = false;
     },
     {}, std::string("\\\\reg\\root\\Music"), nullptr},
    {"Escaped", "a\\b", NoSetup, {}, kRoot + "\\a^5Cb", nullptr},
    {"LargerSizeStillOnlyEscapedForm", "a\\b", NoSetup, {"YeltEscape_GetSize", 100}, kRoot + "\\a^5Cb", nullptr},
    {"SourceFalse", "Music", [](auto& s) { s.registryRoot.available = false; }, {}, std::nullopt, kNoRegistryRoot},
    {"SourceFalseHandsOut", "Music",
     [](auto& s) {
       s.registryRoot.available = false;
       s.registryRoot.handOutOnFalse = true;
     },
     {}, std::nullopt, kNoRegistryRoot},
    {"EmptyRoot", "Music", [](auto& s) { s.registryRoot.text = ""; }, {}, std::nullopt, kNoRegistryRoot},
    {"HelperFault", "Music", NoSetup, {"YeltHlpr_ReadRegistryDefaultRootPath", 0}, std::nullopt, kNoRegistryRoot},
    // A root that is no share is none: no share path is made on it.
    {"RelativeRoot", "Music", [](auto& s) { s.registryRoot.text = "relative"; }, {}, std::nullopt, kNoRegistryRoot},
    {"DriveRelativeRoot", "Music", [](auto& s) { s.registryRoot.text = "C:relative"; }, {}, std::nullopt,
     kNoRegistryRoot},
    {"RootRelativeRoot", "Music", [](auto& s) { s.registryRoot.text = "\\Users\\user"; }, {}, std::nullopt,
     kNoRegistryRoot},
    {"LeadingBlank", "Music", [](auto& s) { s.registryRoot.text = " " + kRoot; }, {}, std::nullopt, kNoRegistryRoot},
    {"TwoBackslashes", "Music", [](auto& s) { s.registryRoot.text = "\\\\"; }, {}, std::nullopt, kNoRegistryRoot},
    {"DevicePath", "Music", [](auto& s) { s.registryRoot.text = "\\\\.\\pipe\\x"; }, {}, std::nullopt,
     kNoRegistryRoot},
    {"NegativeSize", "a\\b", NoSetup, {"YeltEscape_GetSize", -4}, std::nullopt, kCannotEscape},
    {"SizeOverflows", "a\\b", NoSetup, {"YeltEscape_GetSize", INT32_MAX}, std::nullopt, kCannotEscape},
    {"EscapeFails", "a\\b", NoSetup, {"YeltEscape_Do", 0}, std::nullopt, kCannotEscape},
};

class ShareToUnc : public LibraryTest, public testing::WithParamInterface<UncCase> {};

TEST_P(ShareToUnc, BuildsRootBackslashAndEscapedName) {
  const UncCase& c = GetParam();
  c.setup(guest().settings);
  std::optional<kit::ScopedFault> fault;
  // Armed after the setup, so that the setup itself runs without the fault.
  if (c.fault.call) fault.emplace(c.fault.call, c.fault.result);
  char* unc = yu::YeltShareToUncPath(c.share.c_str());
  if (c.unc) {
    // Fatal, because the next line reads the text. Leaving early here leaks nothing, as the
    // pointer is null.
    ASSERT_NE(nullptr, unc) << Lines();
    // The left side is a std::string, so this compares the characters and not the two addresses.
    EXPECT_EQ(*c.unc, unc);
  } else {
    EXPECT_EQ(nullptr, unc);
  }
  std::free(unc);
  ExpectMessage(c.message ? c.message : "");
  ExpectHelperRootsReleased();
  // The release is expected exactly once in each row, also in those where the helper fails or the
  // root is refused. An early return that skips it would fail here, and so would a second release.
  EXPECT_EQ(1u, Calls("YeltHlpr_FreeSharesRootPath").size());
}

INSTANTIATE_TEST_SUITE_P(Cases, ShareToUnc, testing::ValuesIn(kUncCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Pins the buffer size through the traced arguments. The size rows of the table above rest on the
// same sum: an answer of -4 would give a buffer of 0 bytes, and INT32_MAX plus 4 doesn't fit 32
// bits, so both must be refused.
TEST_F(LibraryTest, EscapeBufferIsSizeAnswerPlusFour) {
  char* unc = yu::YeltShareToUncPath("a%b");  // escaped "a^25b": n = 5
  std::free(unc);
  auto calls = Calls("YeltEscape_Do");
  // Fatal, since the next line indexes the first call.
  ASSERT_EQ(1u, calls.size());
  // The arguments are the name, its length of 3 and the buffer size: 5 from the size answer plus 4
  // makes 9.
  EXPECT_EQ("\"a%b\", 3, 9", calls[0].args);
}

// ----- UncPathContainsYeltShare ---------------------------------------------------------------

struct BelowCase {
  const char* name;
  std::string path;
  Setup setup;
  // False covers both a path that is not below the root and a root that can't be had; the message
  // tells them apart.
  bool below;
  const char* message;
};

void PrintTo(const BelowCase& c, std::ostream* os) { *os << c.name; }

const char kNoQueryRoot[] = "UncPathContainsYeltShare: Cannot get YELT Default Root Path.\n";

const BelowCase kBelowCases[] = {
    {"Below", kRoot + "\\Music", NoSetup, true, nullptr},
    {"EqualsRoot", kRoot, NoSetup, true, nullptr},
    {"LongerLastComponent", kRoot + "2", NoSetup, true, nullptr},
    {"OtherCase", "\\\\yeltsrv\\shared folders\\Music", NoSetup, false, nullptr},
    {"Shorter", "\\\\yeltsrv", NoSetup, false, nullptr},
    {"Local", "C:\\Users\\user\\Music", NoSetup, false, nullptr},
    {"UsesQuerySource", "\\\\q\\root\\x",
     [](auto& s) {
       // This root differs from the default and the registry source is switched off, so a true
       // answer shows that the query source was used.
       s.queryRoot.text = "\\\\q\\root";
       s.registryRoot.available = false;
     },
     true, nullptr},
    {"SourceFalse", kRoot + "\\Music", [](auto& s) { s.queryRoot.available = false; }, false, kNoQueryRoot},
    {"SourceFalseHandsOut", kRoot + "\\Music",
     [](auto& s) {
       s.queryRoot.available = false;
       s.queryRoot.handOutOnFalse = true;
     },
     false, kNoQueryRoot},
    {"EmptyRootIsNoRoot", "C:\\Users\\user\\Music", [](auto& s) { s.queryRoot.text = ""; }, false, kNoQueryRoot},
    {"ServerOnlyRootIsNoRoot", "\\\\filer\\Docs", [](auto& s) { s.queryRoot.text = "\\\\filer"; }, false,
     kNoQueryRoot},
    {"DriveRootIsNoRoot", "D:\\Docs", [](auto& s) { s.queryRoot.text = "D:\\"; }, false, kNoQueryRoot},
    {"DeviceRootIsNoRoot", "\\\\.\\pipe\\x\\Docs", [](auto& s) { s.queryRoot.text = "\\\\.\\pipe\\x"; },
     false, kNoQueryRoot},
    // Compared as Windows reads both back.
    {"EnvironmentReferenceRoot", "\\\\q\\user\\x", [](auto& s) { s.queryRoot.text = "\\\\q\\%USERNAME%"; },
     true, nullptr},
    {"EnvironmentReferencePath", "\\\\q\\%USERNAME%\\x", [](auto& s) { s.queryRoot.text = "\\\\q\\user"; },
     true, nullptr},
};

class BelowYeltShare : public LibraryTest, public testing::WithParamInterface<BelowCase> {};

TEST_P(BelowYeltShare, TestsThePrefixOfTheQueryRoot) {
  const BelowCase& c = GetParam();
  c.setup(guest().settings);
  // The answer is the function's own bool, so nothing has to be freed here; the helper's root is
  // checked two lines down.
  EXPECT_EQ(c.below, yu::UncPathContainsYeltShare(c.path.c_str()));
  ExpectMessage(c.message ? c.message : "");
  ExpectHelperRootsReleased();
}

INSTANTIATE_TEST_SUITE_P(Cases, BelowYeltShare, testing::ValuesIn(kBelowCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ----- UncPathHasPrefix -------------------------------------------------------------------------

TEST_F(LibraryTest, PrefixTestCountsCodePointsAndCase) {
  struct Row {
    const char* path;
    const char* prefix;
    bool expected;
  };
  // An empty prefix matches any valid path, which is why callers must sort out empty roots first.
  // The last row starts with the prefix byte for byte, but its trailing 0xFF is not valid UTF-8,
  // and that alone makes the answer false.
  const Row rows[] = {
      {"\\\\h\\s", "\\\\h\\s", true},
      {"\\\\h\\s2", "\\\\h\\s", true},
      {"\\\\h\\s\\x", "\\\\h\\s", true},
      {"\\\\H\\s\\x", "\\\\h\\s", false},
      {"\\\\h", "\\\\h\\s", false},
      {"anything", "", true},
      {"\\\\h\\日本\\x", "\\\\h\\日本", true},
      {"\\\\h\\日", "\\\\h\\日本", false},
      {"\\\\h\\s\xff", "\\\\h\\s", false},
  };
  for (const Row& r : rows) {
    // The rows share one test body, so this names the failing pair in the output.
    SCOPED_TRACE(std::string(r.path) + " / " + r.prefix);
    EXPECT_EQ(r.expected, yu::UncPathHasPrefix(r.path, r.prefix));
  }
}

// ----- UncPathContainsMRURootShare -------------------------------------------------------------

TEST_F(LibraryTest, RememberedRootOrDefaultRootDecides) {
  struct Row {
    const char* name;
    // Takes the fixture because the rows write the record through its helpers, such as SetMru.
    std::function<void(LibraryTest*)> setup;
    std::string path;
    bool expected;
  };
  const Row rows[] = {
      {"NoRecordUsesDefault", [](LibraryTest*) {}, kRoot + "\\Music", true},
      {"NoRecordOtherRoot", [](LibraryTest*) {}, "\\\\other\\root\\Music", false},
      {"RecordedRoot", [](LibraryTest* t) { t->SetMru("\\\\other\\root"); }, "\\\\other\\root\\Music", true},
      {"RecordedRootNotDefault", [](LibraryTest* t) { t->SetMru("\\\\other\\root"); }, kRoot + "\\Music", false},
      {"KeyWithoutValue",
       [](LibraryTest* t) { t->SetValue(t->hkcu(), LibraryTest::kMru, u"other", REG_SZ, "\\\\x\\y"); }, kRoot + "\\M", true},
      {"EmptyRecordUsesDefault", [](LibraryTest* t) { t->SetMru(""); }, kRoot + "\\Music", true},
      {"EmptyRecordLocalPath", [](LibraryTest* t) { t->SetMru(""); }, "C:\\Users\\user\\Music", false},
      // A record that is no share root (as a mapping of such a root may leave it) is none.
      {"ServerOnlyRecordUsesDefault", [](LibraryTest* t) { t->SetMru("\\\\filer"); }, "\\\\filer\\Docs", false},
      {"DriveRecordUsesDefault", [](LibraryTest* t) { t->SetMru("D:\\"); }, kRoot + "\\Music", true},
      {"EnvironmentReferenceRecord", [](LibraryTest* t) { t->SetMru("\\\\mru\\%USERNAME%"); },
       "\\\\mru\\user\\Music", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows run in one test body, so the state is reset before each setup; a record left by an
    // earlier row would otherwise decide the next one.
    win32emu::ResetGuest(fsRoot());
    oltools::test::ResetForTest();
    r.setup(this);
    EXPECT_EQ(r.expected, yu::UncPathContainsMRURootShare(r.path.c_str()));
    // The prefix test stays silent even when there is no record, unlike GetSharesMRURootPathW,
    // which logs a missing key with err = 2.
    EXPECT_TRUE(LogLines().empty()) << Lines();
  }
}

// ----- GetSharesMRURootPathW / SetSharesMRURootPathW -----------------------------------------

std::string MruMessage(const char* what, int err) {
  // The error goes in as a decimal number, so a denied open ends in "err = 5" and a missing key in
  // "err = 2".
  return std::string("GetSharesMRURootPathW: ") + what +
         " Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare, err = " + std::to_string(err) + "\n";
}

// Takes ints so that character literals and numbers can be mixed in one list. The rows write
// UTF-16 with the low byte first: 'A', 0 is one code unit.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

struct MruReadCase {
  const char* name;
  std::function<void(LibraryTest*)> setup;
  FaultArm fault;
  // Which call of the named function fails. The value is queried twice, first for its size and
  // then for its data, so 1 hits the size query and 2 the data query.
  int nth;
  std::optional<std::string> root;
  std::string message;
};

void PrintTo(const MruReadCase& c, std::ostream* os) { *os << c.name; }

// The stored type is not checked, and neither a terminator nor an even byte count is required. The
// bytes 'A', 0, 'B' read as "AB", the missing high byte counting as zero, so the read must supply
// zeros behind the data. Text ends at the first NUL, so a value that starts with one names no
// root, and it logs nothing.
const MruReadCase kMruReadCases[] = {
    {"NoKey", [](LibraryTest*) {}, {}, 0, std::nullopt, MruMessage("Failed to open registry key", 2)},
    {"OpenDenied", [](LibraryTest* t) { t->SetMru("\\\\a\\b"); }, {"RegOpenKeyExW", ERROR_ACCESS_DENIED}, 0,
     std::nullopt, MruMessage("Failed to open registry key", 5)},
    {"NoValue", [](LibraryTest* t) { t->SetValue(t->hkcu(), LibraryTest::kMru, u"x", REG_SZ, "y"); }, {}, 0, std::nullopt,
     MruMessage("Failed to query size of registry key", 2)},
    {"SizeQueryFails", [](LibraryTest* t) { t->SetMru("\\\\a\\b"); }, {"RegQueryValueExW", ERROR_ACCESS_DENIED}, 1,
     std::nullopt, MruMessage("Failed to query size of registry key", 5)},
    {"DataQueryFails", [](LibraryTest* t) { t->SetMru("\\\\a\\b"); }, {"RegQueryValueExW", ERROR_ACCESS_DENIED}, 2,
     std::nullopt, MruMessage("Failed to query registry key", 5)},
    {"Root", [](LibraryTest* t) { t->SetMru("\\\\a\\b"); }, {}, 0, std::string("\\\\a\\b"), ""},
    // An empty text names no root (and has no message of its own).
    {"Empty", [](LibraryTest* t) { t->SetMru(""); }, {}, 0, std::nullopt, ""},
    {"NoBytes", [](LibraryTest* t) { t->SetRawValue(t->hkcu(), LibraryTest::kMru, u"", REG_SZ, {}); }, {}, 0,
     std::nullopt, ""},
    {"TextAfterANul",
     [](LibraryTest* t) { t->SetRawValue(t->hkcu(), LibraryTest::kMru, u"", REG_SZ, Bytes({0, 0, 'A', 0, 0, 0})); },
     {}, 0, std::nullopt, ""},
    {"OneCodeUnit",
     [](LibraryTest* t) { t->SetRawValue(t->hkcu(), LibraryTest::kMru, u"", REG_SZ, Bytes({'A', 0, 0, 0})); }, {},
     0, std::string("A"), ""},
    {"NoTerminator",
     [](LibraryTest* t) { t->SetRawValue(t->hkcu(), LibraryTest::kMru, u"", REG_SZ, Bytes({'A', 0, 'B', 0})); }, {}, 0,
     std::string("AB"), ""},
    {"OddByteCount",
     [](LibraryTest* t) { t->SetRawValue(t->hkcu(), LibraryTest::kMru, u"", REG_SZ, Bytes({'A', 0, 'B'})); }, {}, 0,
     std::string("AB"), ""},
    {"OtherType",
     [](LibraryTest* t) { t->SetRawValue(t->hkcu(), LibraryTest::kMru, u"", REG_DWORD, Bytes({'A', 0, 'B', 0})); }, {}, 0,
     std::string("AB"), ""},
};

class MruRead : public LibraryTest, public testing::WithParamInterface<MruReadCase> {};

TEST_P(MruRead, ReadsTheDefaultValueAsText) {
  const MruReadCase& c = GetParam();
  // The record must be in place before the fault is armed, because the fault is meant for the read
  // alone.
  c.setup(this);
  std::optional<kit::ScopedFault> fault;
  if (c.fault.call) fault.emplace(c.fault.call, c.fault.result, c.nth);
  WCHAR* root = yu::GetSharesMRURootPathW();
  ExpectRoot(c.root, root);
  // An empty message here means that none is expected, as for an empty record, where null comes
  // back without a log line.
  ExpectMessage(c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, MruRead, testing::ValuesIn(kMruReadCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Another process may change the value between the size query and the data query. The read must
// then fail rather than use a buffer that is too small or a text cut short.
TEST_F(LibraryTest, MruValueGrownBetweenQueriesIsNone) {
  SetMru("\\\\a\\b");
  int queries = 0;
  guest().beforeQueryValue = [&](std::u16string_view) {
    // The size query sees the 12 bytes of \\a\b. Just before the second query the value grows to
    // 64 bytes, so the data no longer fits the buffer and the query answers ERROR_MORE_DATA.
    if (++queries == 2) hkcu().Walk(kMru)->SetValue(u"", REG_SZ, std::vector<uint8_t>(64, 'x'));
  };
  EXPECT_EQ(nullptr, yu::GetSharesMRURootPathW());
  // The hook holds a reference to the local counter, so it must be gone before this function
  // returns.
  guest().beforeQueryValue = nullptr;
  EXPECT_TRUE(Logged(MruMessage("Failed to query registry key", ERROR_MORE_DATA))) << Lines();
}

TEST_F(LibraryTest, MruBufferThatCantBeHadPanics) {
  SetMru("\\\\a\\b");
  // Throwing carries control out of the panic and back into this test, where the message can be
  // read.
  oltools::test::SetPanicHook([](const std::string& m) { throw std::runtime_error(m); });
  kit::ScopedFault fault{"UtilSafeCalloc0", 0};
  try {
    WCHAR* root = yu::GetSharesMRURootPathW();
    std::free(root);
    // Reached only if the failed allocation didn't panic. ADD_FAILURE doesn't leave the function,
    // so the hook is still removed below.
    ADD_FAILURE() << "no panic";
  } catch (const std::runtime_error& e) {
    // The text is compared whole, the place and number in it included, so a change to either in
    // the library needs the same change here.
    EXPECT_STREQ("MEM_ALLOC lib/yeltUsability/mapLinkRootShare:138\n", e.what());
  }
  // Runs on both paths, since the catch ends the exception; a hook left behind could throw into a
  // later test.
  oltools::test::SetPanicHook(nullptr);
}

// The record is reached with the narrowest access each step needs, the wide calls name the
// default value with a null name and the support library's read with "", and the data is read
// with the byte count the size query gave.
TEST_F(LibraryTest, MruCallsNameTheDefaultValueWithTheirOwnArguments) {
  // The trace shows string arguments in quotes, so the quotes are part of the expected text.
  const std::string key = "\"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare\"";
  SetMru("\\\\a\\b");  // 5 code units: 12 bytes with the NUL
  struct Row {
    const char* name;
    std::function<void()> act;
    CallArgs calls;
  };
  // Access 0x1 is KEY_QUERY_VALUE and 0x2 is KEY_SET_VALUE. The write passes 50 bytes: 24 code
  // units and the NUL, two bytes each. It also replaces the record the first row read, which does
  // no harm to the last row, as that one checks only the call and drops the answer.
  const Row rows[] = {
      {"Read", [] { std::free(yu::GetSharesMRURootPathW()); },
       {{"RegOpenKeyExW", "HKCU, " + key + ", 0x1"}, {"RegQueryValueExW", "null, null, 0"},
        {"RegQueryValueExW", "null, data, 12"}}},
      {"Write", [] { yu::SetSharesMRURootPathW(u"\\\\yeltsrv\\Shared Folders"); },
       {{"RegCreateKeyExW", "HKCU, " + key + ", 0x2"}, {"RegSetValueExW", "null, type=1, cb=50"}}},
      {"Test", [] { yu::UncPathContainsMRURootShare("\\\\a\\b\\c"); },
       {{"WinReg_GetSZ", "HKCU, " + key + ", \"\""}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Drops the calls of the setup and of earlier rows, so that only those made by this act are
    // compared.
    kit::ClearTrace();
    r.act();
    ExpectCallsInOrder(r.calls);
  }
}

TEST_F(LibraryTest, MruWriteStoresRegSzWithItsTerminator) {
  struct Row {
    const char* name;
    std::u16string root;
    FaultArm fault;
    bool ok;
    std::string message;
  };
  const std::string key = "Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare";
  // An empty root is stored as a value of its own, not refused or deleted; reading it back then
  // counts as no root. Each failure names the key and the error, and a failed set also quotes the
  // value.
  const Row rows[] = {
      {"Root", U16(kRoot), {}, true, ""},
      {"Empty", u"", {}, true, ""},
      {"CreateFails", U16(kRoot), {"RegCreateKeyExW", ERROR_ACCESS_DENIED}, false,
       "SetSharesMRURootPathW: Failed to open or create registry key " + key + ", err = 5\n"},
      {"SetFails", U16(kRoot), {"RegSetValueExW", ERROR_ACCESS_DENIED}, false,
       "SetSharesMRURootPathW: Failed to set registry key " + key + " to value " + kRoot + ", err = 5\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    win32emu::ResetGuest(fsRoot());
    oltools::test::ResetForTest();
    std::optional<kit::ScopedFault> fault;
    if (r.fault.call) fault.emplace(r.fault.call, r.fault.result);
    EXPECT_EQ(r.ok, yu::SetSharesMRURootPathW(r.root.c_str()));
    // The fault ends here, so the checks below run against the guest without it.
    fault.reset();
    if (r.ok) {
      // The value pointer taken next points into the guest's registry, so the lock is held until
      // the last check on it. The mutex is recursive, so a helper called meanwhile may take it
      // again.
      std::lock_guard<std::recursive_mutex> lock(guest().mu);
      win32emu::RegValue* v = hkcu().Walk(kMru)->Value(u"");
      ASSERT_NE(nullptr, v);
      EXPECT_EQ(static_cast<DWORD>(REG_SZ), v->type);
      // The terminator is part of the stored data: the default root takes 2 * (24 + 1) = 50 bytes
      // and the empty one 2.
      EXPECT_EQ(2 * (r.root.size() + 1), v->data.size());
      EXPECT_EQ(U8(r.root), *Value(hkcu(), kMru, u""));
    } else {
      EXPECT_TRUE(Logged(r.message)) << Lines();
    }
  }
}

}  // namespace
