// The drive mapping of the shared-folders root, end to end through the library's entry points
// on the emulated guest: registry, share helper and network provider.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "guestTest.h"
#include "oltools/oltoolsTest.h"
#include "win32emu/network.h"
#include "yeltUsability.h"

namespace {

using Bytes = std::vector<uint8_t>;
using win32emu::ConnectedRemote;
using win32emu::RememberedRemote;

const std::u16string kRoot = u"\\\\yeltsrv\\Shared Folders";
// Differs from kRoot just in the case of the server name. The remembered root is compared as exact
// text, so this counts as an earlier, different root, although Windows itself takes both names for
// one server.
const std::u16string kRootUpper = u"\\\\YELTSRV\\Shared Folders";
// Lies below kRoot but is a remote name of its own, so a drive connected here counts as connected
// to another share, not to the root.
const std::u16string kMusic = u"\\\\yeltsrv\\Shared Folders\\music";
const std::u16string kPluginKey = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability";
// Kept with the newline, because the tests compare whole logged lines.
const std::string kBadType =
    "YUPlatformUnmapRootShare: Unexpected type for drive letter in the windows registry.\n";
const std::string kBadLetter = "YUPlatformUnmapRootShare: invalid drive letter specified\n";

// Turns a table row into its test's name, so rows of one table need distinct names made of
// letters, digits or underscores.
template <class C>
std::string RowName(const testing::TestParamInfo<C>& info) {
  return info.param.name;
}

Bytes Sz(const std::u16string& s) { return win32emu::StringBytes(s); }

std::u16string Text(const Bytes& b) { return win32emu::StringFromBytes(b); }

class RootShareTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    guest().settings.shares = {u"music"};
  }
  // Null while the key is absent, unless create is set. The helpers below work on the emulated
  // hive itself, so a test can set up or inspect state that the library's own operations would
  // refuse or change.
  win32emu::RegKey* PluginKey(bool create = false) { return guest().userHive.Walk(kPluginKey, create); }
  // Null when either the key or the value is absent. The pointer leads into the hive, so fetch it
  // again after an operation that may delete or rewrite the value.
  const win32emu::RegValue* LetterValue() {
    win32emu::RegKey* k = PluginKey();
    return k ? k->Value(u"mappedDriveLetter") : nullptr;
  }
  // Takes the type and the raw bytes, so that a test can store a wrong type, an odd length or a
  // text without its NUL.
  void SetLetter(DWORD type, const Bytes& data) {
    PluginKey(true)->SetValue(u"mappedDriveLetter", type, data);
  }
  // The root is the unnamed value of its own subkey. An absent value gives nullopt and a stored
  // empty text gives an empty string; the tests need the two kept apart.
  std::optional<std::u16string> Mru() {
    win32emu::RegKey* k = guest().userHive.Walk(kPluginKey + u"\\MRU RootShare");
    const win32emu::RegValue* v = k ? k->Value(u"") : nullptr;
    return v ? std::optional<std::u16string>(Text(v->data)) : std::nullopt;
  }
  void SetMru(const std::u16string& root) {
    guest().userHive.Walk(kPluginKey + u"\\MRU RootShare", true)->SetValue(u"", REG_SZ, Sz(root));
  }
  // Changes what the share helper answers from now on. The remembered root stays as it was, which
  // is how a test makes the two differ.
  static void SetRoot(const std::u16string& root) { TheGuestRoot() = U8(root); }
  static std::string& TheGuestRoot() { return win32emu::TheGuest().settings.queryRoot.text; }
  // A call of that name whose arguments end as given.
  static bool HasCall(const std::string& call, const std::string& argsEnd) {
    for (const auto& e : Calls(call)) {
      // The length check has to come first: with 5 characters of arguments and an ending of 8, the
      // unsigned subtraction would wrap round and compare would throw.
      if (e.args.size() >= argsEnd.size() &&
          e.args.compare(e.args.size() - argsEnd.size(), argsEnd.size(), argsEnd) == 0) {
        return true;
      }
    }
    return false;
  }
  // Lines that this feature's own operations logged.
  static std::vector<std::string> OwnLines() {
    std::vector<std::string> out;
    for (const auto& l : LogLines()) {
      // A search backwards from position 0 can match just at the start, so this is a prefix test.
      // Lines of other parts of the library are dropped, which lets the tests compare the result
      // with an exact list.
      if (l.rfind("YUPlatform", 0) == 0 || l.rfind("MapDrive", 0) == 0) out.push_back(l);
    }
    return out;
  }
};

// ----- Mapping -------------------------------------------------------------------------------

TEST_F(RootShareTest, FirstMappingTakesTheHighestFreeLetterAndRecordsIt) {
  win32emu::SeedConnection(u'Z', kMusic, true, false);  // remembered, not connected: taken
  ASSERT_TRUE(YUPlatformMapRootShare());
  ASSERT_NE(nullptr, LetterValue());
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), LetterValue()->type);
  // The search runs downwards from Z, which is taken, and so ends at Y. One UTF-16LE unit and its
  // NUL make 2 + 2 = 4 bytes, the cb=4 expected below.
  EXPECT_EQ((Bytes{'Y', 0, 0, 0}), LetterValue()->data);
  EXPECT_EQ(kRoot, Mru());
  EXPECT_EQ(kRoot, ConnectedRemote(u'Y'));
  EXPECT_EQ(kRoot, RememberedRemote(u'Y'));
  // The letter's key is opened for setting only, and the value is written as 4 bytes.
  EXPECT_TRUE(HasCall("RegCreateKeyExW", R"(HKCU, "Software\Orlavi, Inc.\Orlavi Tools\Yelt Usability", 0x2)"));
  EXPECT_TRUE(HasCall("RegSetValueExW", R"("mappedDriveLetter", type=1, cb=4)"));
  EXPECT_FALSE(Called("WNetGetConnectionW"));  // nothing to unmap the first time
  EXPECT_FALSE(Called("WNetCancelConnection2W"));
  EXPECT_EQ(std::vector<std::string>{}, OwnLines());
}

TEST_F(RootShareTest, MappingAgainFindsTheConnectionAndWritesNoLetter) {
  ASSERT_TRUE(YUPlatformMapRootShare());
  SetLetter(REG_SZ, Sz(u"Q"));  // any write of the letter would show
  for (bool loggedOff : {false, true}) {
    SCOPED_TRACE(loggedOff ? "remembered, logged off" : "connected");
    // Drops the live connection and leaves the remembered one. The second pass must recognise that
    // as the root's drive too; otherwise it would take a second letter for the same root.
    if (loggedOff) win32emu::LogOffNetwork();
    // The counts below are for this pass alone, so the calls of the first mapping and of the
    // earlier pass have to go.
    kit::ClearTrace();
    EXPECT_TRUE(YUPlatformMapRootShare());
    ASSERT_NE(nullptr, LetterValue());
    EXPECT_EQ(Sz(u"Q"), LetterValue()->data);
    EXPECT_FALSE(Called("WNetAddConnection2W"));
    ASSERT_EQ(1u, Calls("RegSetValueExW").size());  // the remembered root share only
    EXPECT_EQ(std::string::npos, Calls("RegSetValueExW")[0].args.find("mappedDriveLetter"));
    EXPECT_EQ(kRoot, Mru());
  }
}

TEST_F(RootShareTest, ChangedRootUnmapsTheOldLetterFirst) {
  ASSERT_TRUE(YUPlatformMapRootShare());
  ASSERT_EQ(kRoot, ConnectedRemote(u'Z'));
  const std::u16string newRoot = u"\\\\yeltsrv2\\Host Folders";
  SetRoot(newRoot);
  // Without this the first mapping's WNetAddConnection2W would still be in the trace and the order
  // checked below could be that of the wrong call.
  kit::ClearTrace();

  EXPECT_TRUE(YUPlatformMapRootShare());
  int query = IndexOf("WNetGetConnectionW");
  int cancel = IndexOf("WNetCancelConnection2W");
  int remove = IndexOf("RegDeleteValueW");
  int add = IndexOf("WNetAddConnection2W");
  // A call that was not made has index -1. With the first index known to be 0 or more, the rising
  // chain below also proves that the other three calls were made.
  ASSERT_GE(query, 0);
  EXPECT_LT(query, cancel);
  EXPECT_LT(cancel, remove);
  // The old value has to be deleted before the new mapping records its letter, or the deletion
  // would take the new record. Cancelling first also frees Z, so the search finds it again.
  EXPECT_LT(remove, add);
  // With force=0 Windows refuses to cancel while files are open on the drive; the cases with open
  // files depend on that refusal.
  EXPECT_EQ("\"Z:\", flags=0x1, force=0", Calls("WNetCancelConnection2W").at(0).args);
  EXPECT_EQ(newRoot, ConnectedRemote(u'Z'));  // Z was free again
  EXPECT_EQ(newRoot, RememberedRemote(u'Z'));
  ASSERT_NE(nullptr, LetterValue());
  EXPECT_EQ((Bytes{'Z', 0, 0, 0}), LetterValue()->data);
  EXPECT_EQ(newRoot, Mru());
}

struct PreviousRootCase {
  const char* name;
  // Keeps "no value stored" apart from a stored text; mru is ignored when this is false.
  bool hasMru;
  std::u16string mru;
  bool unmaps;
};
void PrintTo(const PreviousRootCase& c, std::ostream* os) { *os << c.name; }

// An unmap is expected when a root is remembered and its text differs in any way from the current
// one. A trailing backslash is enough, since the comparison normalises nothing.
const PreviousRootCase kPreviousRoots[] = {
    {"NoneRemembered", false, u"", false},
    {"SameRoot", true, kRoot, false},
    {"CaseVariantIsAnotherRoot", true, kRootUpper, true},
    {"TrailingBackslashIsAnotherRoot", true, kRoot + u"\\", true},
    {"OtherRoot", true, kMusic, true},
};

class PreviousRoot : public RootShareTest, public testing::WithParamInterface<PreviousRootCase> {};

TEST_P(PreviousRoot, DecidesWhetherTheOldLetterIsUnmapped) {
  const PreviousRootCase& c = GetParam();
  if (c.hasMru) SetMru(c.mru);
  SetLetter(REG_SZ, Sz(u"M"));
  // M leads to the remembered root because the unmap cancels a drive just when it leads to the
  // root it is asked to remove. With none remembered, M leads to another share, so it can't be
  // mistaken for an existing mapping of the current root.
  win32emu::SeedConnection(u'M', c.hasMru ? c.mru : kMusic, true, true);
  EXPECT_TRUE(YUPlatformMapRootShare());
  EXPECT_EQ(c.unmaps, Called("WNetGetConnectionW"));
  EXPECT_EQ(c.unmaps, Called("WNetCancelConnection2W"));
  EXPECT_EQ(c.unmaps, !ConnectedRemote(u'M').has_value());
  EXPECT_EQ(kRoot, Mru());
}

INSTANTIATE_TEST_SUITE_P(All, PreviousRoot, testing::ValuesIn(kPreviousRoots),
                         RowName<PreviousRootCase>);

TEST_F(RootShareTest, FailedMappingStillRemembersTheRoot) {
  {
    SCOPED_TRACE("no free letter");
    // The 26 low bits are set, one for each letter from A to Z, so the search fails before any
    // connection is tried. That outcome is not logged, unlike the refused connection below.
    guest().settings.localDrives = 0x3FFFFFF;
    EXPECT_FALSE(YUPlatformMapRootShare());
    EXPECT_EQ(nullptr, LetterValue());
    EXPECT_EQ(kRoot, Mru());
    EXPECT_EQ(std::vector<std::string>{}, OwnLines());
  }
  {
    SCOPED_TRACE("connect fails");
    // Clears the full drive set and the root remembered by the block above; otherwise the check of
    // the remembered root would pass without this mapping having written it.
    win32emu::ResetGuest(fsRoot());
    oltools::test::ResetForTest();
    kit::ScopedFault fault{"WNetAddConnection2W", ERROR_NO_NETWORK};
    EXPECT_FALSE(YUPlatformMapRootShare());
    EXPECT_EQ(nullptr, LetterValue());
    // The root is written although nothing was connected, so a later attempt with the same root
    // sees no change and has no old letter to unmap.
    EXPECT_EQ(kRoot, Mru());
    // The line names the letter that was tried, here Z as the highest free one, and the error as a
    // decimal number: 1222 is ERROR_NO_NETWORK.
    EXPECT_EQ(std::vector<std::string>{"MapDrive_MapDrive: Failed to map drive 'Z': 1222\n"},
              OwnLines());
  }
}

TEST_F(RootShareTest, NoRootMeansNothingIsDone) {
  // No root, or one that is no share: a server without a share would be mapped and
  // remembered as a root that every folder on that server lies below.
  for (const char* root : {static_cast<const char*>(nullptr), "", "\\\\filer", "D:\\"}) {
    SCOPED_TRACE(root ? std::string("the helper answers \"") + root + "\"" : "the helper has no root");
    win32emu::ResetGuest(fsRoot());
    oltools::test::ResetForTest();
    kit::ClearTrace();
    SetMru(kMusic);
    SetLetter(REG_SZ, Sz(u"Z"));
    win32emu::SeedConnection(u'Z', kMusic, true, true);
    if (root) {
      guest().settings.queryRoot.text = root;
    } else {
      guest().settings.queryRoot.available = false;
    }
    EXPECT_FALSE(YUPlatformMapRootShare());
    EXPECT_EQ(std::vector<std::string>{"YUPlatformMapRootShare: Could not get the YELT Default "
                                       "Root Path.\n"},
              OwnLines());
    EXPECT_FALSE(Called("WNetOpenEnumW"));
    EXPECT_FALSE(Called("WNetGetConnectionW"));
    EXPECT_EQ(kMusic, Mru());
    ASSERT_NE(nullptr, LetterValue());
    EXPECT_EQ(Sz(u"Z"), LetterValue()->data);
  }
}

TEST_F(RootShareTest, LetterThatCannotBeRecorded) {
  const std::string kMessage = "YUPlatformMapRootShare: Could not write the drive letter to the registry\n";
  {
    SCOPED_TRACE("the key can't be created: the root isn't remembered either");
    // The 1 makes the first call fail and would let a second succeed. The count of one below
    // therefore shows that the mapping stops trying to write here, which is why the root is not
    // remembered.
    kit::ScopedFault fault{"RegCreateKeyExW", ERROR_ACCESS_DENIED, 1};
    EXPECT_TRUE(YUPlatformMapRootShare());
    EXPECT_EQ(std::vector<std::string>{kMessage}, OwnLines());
    EXPECT_EQ(1u, Calls("RegCreateKeyExW").size());
    EXPECT_EQ(std::nullopt, Mru());
    EXPECT_EQ(nullptr, LetterValue());
    EXPECT_EQ(kRoot, RememberedRemote(u'Z'));  // the connection made stays made
  }
  {
    SCOPED_TRACE("the value can't be written: the root is remembered");
    win32emu::ResetGuest(fsRoot());
    oltools::test::ResetForTest();
    // The letter is written before the root, so the first write to fail is the letter's and the
    // root's goes through. The mapping still answers true, because the drive itself was made.
    kit::ScopedFault fault{"RegSetValueExW", ERROR_ACCESS_DENIED, 1};
    EXPECT_TRUE(YUPlatformMapRootShare());
    EXPECT_EQ(std::vector<std::string>{kMessage}, OwnLines());
    EXPECT_EQ(nullptr, LetterValue());
    EXPECT_EQ(kRoot, Mru());
  }
}

TEST_F(RootShareTest, FailedUnmapOfTheOldRootLeavesItsDriveBehind) {
  const std::u16string oldRoot = u"\\\\yeltsrv\\Old Folders";
  SetMru(oldRoot);
  SetLetter(REG_SZ, Sz(u"Z"));
  win32emu::SeedConnection(u'Z', oldRoot, true, true);
  // Open files on Z make the cancel fail. The mapping goes on regardless, finds Z still taken and
  // uses Y; recording Y then overwrites the record of Z, so a later unmap no longer knows of the
  // old drive.
  guest().settings.netOpenFiles = u"Z";
  EXPECT_TRUE(YUPlatformMapRootShare());
  EXPECT_EQ(oldRoot, ConnectedRemote(u'Z'));
  EXPECT_EQ(kRoot, ConnectedRemote(u'Y'));
  ASSERT_NE(nullptr, LetterValue());
  EXPECT_EQ((Bytes{'Y', 0, 0, 0}), LetterValue()->data);
}

// ----- Unmapping: the outcome by the state of the recorded letter --------------------------

struct OutcomeCase {
  const char* name;
  std::u16string remote;  // Z's connection; empty: none
  // False together with a remote means that the connection is remembered but not live, as after
  // logging off.
  bool connected = false;
  bool openFiles = false;
  bool queryFails = false;
  bool result = false;
  bool cancelled = false;
  // The letter stays on record while its drive is, or may still be, connected to the root, so that
  // a later unmap can try again. It goes once the drive is cancelled, has no connection or turns
  // out to lead elsewhere.
  bool valueKept = false;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// A letter without a connection counts as success, since there is nothing left to undo. A letter
// that leads to another share counts as failure, and that drive must stay untouched.
const OutcomeCase kOutcomes[] = {
    {.name = "ConnectedToRootCancelled", .remote = kRoot, .connected = true, .result = true, .cancelled = true},
    {.name = "RememberedToRootCancelled", .remote = kRoot, .result = true, .cancelled = true},
    {.name = "NoConnection", .remote = u"", .result = true},
    {.name = "ConnectedToAnotherShare", .remote = kMusic, .connected = true},
    {.name = "RememberedToAnotherShare", .remote = kMusic},
    {.name = "CancelFails", .remote = kRoot, .connected = true, .openFiles = true, .valueKept = true},
    {.name = "QueryFails", .remote = kRoot, .connected = true, .queryFails = true, .valueKept = true},
};

class UnmapOutcome : public RootShareTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(UnmapOutcome, FollowsTheStateOfTheLetter) {
  const OutcomeCase& c = GetParam();
  SetMru(kRoot);
  SetLetter(REG_SZ, Sz(u"Z"));
  if (!c.remote.empty()) win32emu::SeedConnection(u'Z', c.remote, true, c.connected);
  if (c.openFiles) guest().settings.netOpenFiles = u"Z";
  if (c.queryFails) kit::ArmFault({"WNetGetConnectionW", ERROR_NO_NETWORK, 0});
  // Taken before the call because the rows start from different connections; whatever is not
  // cancelled must come out exactly as it went in.
  auto connectedBefore = ConnectedRemote(u'Z');
  auto rememberedBefore = RememberedRemote(u'Z');

  EXPECT_EQ(c.result, YUPlatformUnmapRootShare());
  if (c.cancelled) {
    EXPECT_EQ(std::nullopt, ConnectedRemote(u'Z'));
    EXPECT_EQ(std::nullopt, RememberedRemote(u'Z'));
  } else {
    EXPECT_EQ(connectedBefore, ConnectedRemote(u'Z'));
    EXPECT_EQ(rememberedBefore, RememberedRemote(u'Z'));
  }
  EXPECT_EQ(c.valueKept, LetterValue() != nullptr);
  // Even the failing rows log nothing under this operation's own prefix. Lines beginning with
  // MapDrive are let through, as the drive layer may report a failed query or cancel itself.
  for (const auto& l : OwnLines()) EXPECT_NE(0u, l.rfind("YUPlatform", 0)) << l;
  bool openedForReadAndWrite = false;
  for (const auto& open : Calls("RegOpenKeyExW")) {
    // Mask 0x3 is query (1) plus set (2): the letter is read and then deleted from the same key.
    // The quote in the search text ends the key's name, so opening the subkey of the remembered
    // root doesn't match.
    openedForReadAndWrite |= open.args.find("Yelt Usability\", 0x3") != std::string::npos;
  }
  EXPECT_TRUE(openedForReadAndWrite);
}

INSTANTIATE_TEST_SUITE_P(All, UnmapOutcome, testing::ValuesIn(kOutcomes), RowName<OutcomeCase>);

// ----- Unmapping: what "mappedDriveLetter" holds -------------------------------------------

struct StoredLetterCase {
  const char* name;
  bool key = false;
  bool value = false;
  // Has no default, so each row states a type; it is not used when no value is stored.
  DWORD type;
  Bytes data = {};
  bool result = false;
  std::string message = {};  // empty: none of this operation
  bool reachesProvider = false;
};
void PrintTo(const StoredLetterCase& c, std::ostream* os) { *os << c.name; }

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// Builds a value with no NUL in it. For 32 bytes that is Z and 15 units of x, for 34 bytes Z and
// 16. The length should be even, since two bytes are added at a time and an odd length would be
// overshot by one.
Bytes LetterThenJunk(size_t bytes) {
  Bytes b = {'Z', 0};
  while (b.size() < bytes) b.insert(b.end(), {'x', 0});
  return b;
}

// The checks run in order: the value must fit in 32 bytes, be REG_SZ, and begin with a unit from A
// to Z after upper-casing. What follows the first unit is ignored. The bracket is the character
// right after Z, and the Latin letter stays outside the range in upper case too. A single byte
// holds no whole character to upper-case, so Z passes and z is refused.
const StoredLetterCase kStoredLetters[] = {
    {.name = "NoKey", .type = REG_SZ},
    {.name = "NoValue", .key = true, .type = REG_SZ},
    {.name = "LongerThan32Bytes", .key = true, .value = true, .type = REG_SZ, .data = LetterThenJunk(34)},
    {.name = "Exactly32BytesWithoutNul", .key = true, .value = true, .type = REG_SZ, .data = LetterThenJunk(32),
     .result = true, .reachesProvider = true},
    {.name = "ExpandSz", .key = true, .value = true, .type = REG_EXPAND_SZ, .data = {'Z', 0, 0, 0},
     .message = kBadType},
    {.name = "Dword", .key = true, .value = true, .type = REG_DWORD, .data = {'Z', 0, 0, 0}, .message = kBadType},
    {.name = "Digit", .key = true, .value = true, .type = REG_SZ, .data = {'1', 0, 0, 0}, .message = kBadLetter},
    {.name = "Bracket", .key = true, .value = true, .type = REG_SZ, .data = {'[', 0, 0, 0}, .message = kBadLetter},
    {.name = "LowerCase", .key = true, .value = true, .type = REG_SZ, .data = {'z', 0, 0, 0}, .result = true,
     .reachesProvider = true},
    {.name = "LowerCaseWithoutNul", .key = true, .value = true, .type = REG_SZ, .data = {'z', 0}, .result = true,
     .reachesProvider = true},
    {.name = "OneByteUpperCase", .key = true, .value = true, .type = REG_SZ, .data = {'Z'}, .result = true,
     .reachesProvider = true},
    {.name = "OneByteLowerCaseIsNotUpperCased", .key = true, .value = true, .type = REG_SZ, .data = {'z'},
     .message = kBadLetter},
    {.name = "LatinLetter", .key = true, .value = true, .type = REG_SZ, .data = {0xE4, 0, 0, 0},
     .message = kBadLetter},
    {.name = "Empty", .key = true, .value = true, .type = REG_SZ, .message = kBadLetter},
    {.name = "AllZero", .key = true, .value = true, .type = REG_SZ, .data = Repeat(0, 32), .message = kBadLetter},
};

class StoredLetter : public RootShareTest, public testing::WithParamInterface<StoredLetterCase> {};

TEST_P(StoredLetter, IsCheckedBeforeTheProviderIsAsked) {
  const StoredLetterCase& c = GetParam();
  if (c.key) SetMru(kRoot);  // the remembered root share lives below the plugin's key
  // Z is a live drive to the root in each row, so a letter that is accepted must end in a cancel,
  // and a refused one must leave the drive standing.
  win32emu::SeedConnection(u'Z', kRoot, true, true);
  if (c.value) SetLetter(c.type, c.data);

  EXPECT_EQ(c.result, YUPlatformUnmapRootShare());
  if (c.key) {
    EXPECT_TRUE(HasCall("RegQueryValueExW", R"("mappedDriveLetter", data, 32)"));  // 32 bytes at most
  }
  std::vector<std::string> want;
  if (!c.message.empty()) want.push_back(c.message);
  EXPECT_EQ(want, OwnLines());
  EXPECT_EQ(c.reachesProvider, Called("WNetGetConnectionW"));
  EXPECT_EQ(c.result, !ConnectedRemote(u'Z').has_value());
  if (c.value) {
    // The value is deleted exactly when the unmap succeeds. A refused value stays, byte for byte,
    // even when it could never be used.
    EXPECT_EQ(!c.result, LetterValue() != nullptr);
    if (!c.result && LetterValue()) {
      EXPECT_EQ(c.data, LetterValue()->data);
    }
  }
  // Upper-casing comes after the size and type checks and before the range check, so it also
  // happens for values that are then refused as letters.
  bool upperCases = c.value && c.type == REG_SZ && c.data.size() <= 32;
  ASSERT_EQ(upperCases, Called("CharUpperBuffW"));
  if (upperCases) {
    // The last argument is the length in whole characters: 4 bytes give 2, 32 give 16, and a
    // single byte gives 0, which leaves a lower-case letter as it is.
    EXPECT_EQ(", " + std::to_string(c.data.size() / 2),
              Calls("CharUpperBuffW")[0].args.substr(Calls("CharUpperBuffW")[0].args.rfind(", ")));
  }
}

INSTANTIATE_TEST_SUITE_P(All, StoredLetter, testing::ValuesIn(kStoredLetters),
                         RowName<StoredLetterCase>);

TEST_F(RootShareTest, UnmapWithoutARememberedRootComparesWithTheCurrentRoot) {
  SetLetter(REG_SZ, Sz(u"Z"));
  win32emu::SeedConnection(u'Z', kRoot, true, true);
  EXPECT_TRUE(YUPlatformUnmapRootShare());
  EXPECT_EQ(std::nullopt, RememberedRemote(u'Z'));
  EXPECT_EQ(nullptr, LetterValue());
}

// An empty remembered root share names no root: the map sees no earlier root and unmaps
// nothing, the unmap compares with the current root. Neither loses track of the drive.
TEST_F(RootShareTest, EmptyRememberedRootIsNone) {
  for (bool unmap : {false, true}) {
    SCOPED_TRACE(unmap ? "unmap" : "map");
    win32emu::ResetGuest(fsRoot());
    oltools::test::ResetForTest();
    SetMru(u"");
    SetLetter(REG_SZ, Sz(u"Z"));
    win32emu::SeedConnection(u'Z', kRoot, true, true);
    EXPECT_TRUE(unmap ? YUPlatformUnmapRootShare() : YUPlatformMapRootShare());
    // The mapping finds Z already connected to the current root and leaves both drive and letter
    // alone; the unmap removes both.
    EXPECT_EQ(unmap, LetterValue() == nullptr);
    EXPECT_EQ(unmap, !RememberedRemote(u'Z').has_value()) << "the drive goes with its record";
    EXPECT_EQ(std::vector<std::string>{}, OwnLines());
  }
}

TEST_F(RootShareTest, UnmapWithNoRootAtAllKeepsTheLetter) {
  SetLetter(REG_SZ, Sz(u"Z"));
  win32emu::SeedConnection(u'Z', kRoot, true, true);
  // With neither a remembered nor a current root there is nothing to compare the drive with. The
  // unmap gives up before asking the provider and keeps the letter, so it can be tried again once
  // a root is known.
  guest().settings.queryRoot.available = false;
  EXPECT_FALSE(YUPlatformUnmapRootShare());
  EXPECT_EQ(std::vector<std::string>{"YUPlatformUnmapRootShare: Could not get the YELT Default "
                                     "Root Path.\n"},
            OwnLines());
  EXPECT_FALSE(Called("WNetGetConnectionW"));
  EXPECT_NE(nullptr, LetterValue());
}

TEST_F(RootShareTest, UndeletableLetterKeepsTheUnmapsAnswer) {
  SetMru(kRoot);
  SetLetter(REG_SZ, Sz(u"Z"));
  win32emu::SeedConnection(u'Z', kRoot, true, true);
  // The drive is cancelled before the value is deleted, and the answer tells of the drive alone.
  // The letter left behind then names a drive without a connection, which a later unmap treats as
  // success and clears.
  kit::ScopedFault fault{"RegDeleteValueW", ERROR_ACCESS_DENIED};
  EXPECT_TRUE(YUPlatformUnmapRootShare());
  EXPECT_EQ(std::vector<std::string>{"YUPlatformUnmapRootShare: Could not delete the drive letter "
                                     "key from the registry.\n"},
            OwnLines());
  EXPECT_NE(nullptr, LetterValue());
  EXPECT_EQ(std::nullopt, ConnectedRemote(u'Z'));
}

}  // namespace
