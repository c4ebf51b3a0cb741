// The drive mapping module on the emulated network provider.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "guestTest.h"
#include "mapDrive.h"
#include "oltools/oltoolsTest.h"
#include "testkit/allocCounter.h"
#include "win32emu/network.h"

namespace {

using Lines = std::vector<std::string>;
using win32emu::ConnectedRemote;
using win32emu::RememberedRemote;
using NetEnumEntry = win32emu::Settings::NetEnumEntry;

// The path the tests look for. kMusic lies below it and kRootUpper differs from it only in letter
// case, so both serve as near misses: the module has to treat them as other paths.
const std::u16string kRoot = u"\\\\yeltsrv\\Shared Folders";
const std::u16string kMusic = u"\\\\yeltsrv\\Shared Folders\\music";
const std::u16string kRootUpper = u"\\\\YELTSRV\\Shared Folders";
// The line expected after a failure with 1208 when the extended error can be fetched. No case that
// expects it sets netExtendedCode, netExtendedText or netProviderName, so its code and two texts
// rest on what the emulation reports when left alone.
const std::string kExtendedLine =
    "LogExtendedError: LogNetError: extended info: 59 'The shared folders redirector did not "
    "answer.' 'Yelt Shared Folders'\n";

// Names each parameterized test after its row, so a failure shows "NoEntries" instead of an index.
// gtest accepts only ASCII letters, digits and underscores here, and the names have to be unique
// within a suite.
template <class C>
std::string RowName(const testing::TestParamInfo<C>& info) {
  return info.param.name;
}

// Fixture for the tests below. Its helpers put connections straight into the emulated provider, so
// a test that seeds letters can still expect the trace to hold exactly the WNetAddConnection2W
// calls made by the module.
class MapDriveTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // This makes kMusic a path that can be connected, while the UnknownShare row's "nope" under
    // the same root fails with 67.
    guest().settings.shares = {u"music"};
  }
  // Remembered in the user profile; connected or not.
  static void Remember(char16_t letter, const std::u16string& remote, bool connected = false) {
    // The third argument is the remember flag and the fourth the connected one; two neighbouring
    // bools are easily swapped.
    win32emu::SeedConnection(letter, remote, true, connected);
  }
  // A connection of the session only, made without the remember flag.
  static void ConnectOnly(char16_t letter, const std::u16string& remote) {
    win32emu::SeedConnection(letter, remote, false, true);
  }
  // Seeds one remote for several letters, each remembered but disconnected. An empty string seeds
  // nothing, which the LetterChoice rows without remembered letters rely on.
  static void Remember(const std::u16string& letters, const std::u16string& remote) {
    for (char16_t l : letters) Remember(l, remote);
  }
  // Empties the two records that tests assert on, the call trace and the captured log lines.
  // Connections and settings stay, so a test can begin a second phase on the state the first one
  // built.
  static void ClearCaptured() {
    kit::ClearTrace();
    oltools::test::ResetForTest();
  }
  static int CountOf(const std::string& call) { return static_cast<int>(Calls(call).size()); }
  // Calls of the network provider and the drive mask in the trace.
  static int ProviderCalls() {
    int n = 0;
    for (const auto& e : kit::TraceSnapshot()) {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
      // bool adds 0 or 1: one WNetOpenEnumW and one GetLogicalDrives in the trace give 2.
      n += e.call.rfind("WNet", 0) == 0 || e.call == "GetLogicalDrives";
    }
    return n;
  }
};

// ----- The walk over remembered connections ------------------------------------------------

struct WalkCase {
  const char* name;
  std::vector<std::pair<char16_t, std::u16string>> remembered;  // not connected
  std::vector<std::pair<char16_t, std::u16string>> sessionOnly;
  // Entries listed as they stand, in the order has local name, local name, has remote name, remote
  // name. They allow shapes that a seeded letter can't give, such as a missing name or "YY:".
  std::vector<NetEnumEntry> extras;
  bool found;
  DWORD addedLetters;  // bits the walk adds to a mask that holds C:
};
// gtest finds this overload through the argument's type and prints the row's name in failure
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// Uses the layout of GetLogicalDrives, bit 0 for A: up to bit 25 for Z:, so Bits(u"C") is 4 and
// Bits(u"XYZ") is 0x3800000. Only capitals may be passed: 'a' lies 32 above 'A', which is already
// too far to shift a DWORD.
DWORD Bits(const std::u16string& letters) {
  DWORD m = 0;
  for (char16_t l : letters) m |= 1u << (l - u'A');
  return m;
}

// The two results of a walk are independent. An entry for another path still takes its letter, and
// an entry whose local name is no drive letter can still match: "Y" without a colon finds kRoot
// but adds no bit. An entry with no local name at all is passed over before its path is compared,
// so kRoot isn't found there.
const WalkCase kWalks[] = {
    {"NoEntries", {}, {}, {}, false, 0},
    {"RememberedWhileDisconnected", {{u'Z', kRoot}}, {}, {}, true, Bits(u"Z")},
    {"ConnectionWithoutRememberIsNotSeen", {}, {{u'Z', kRoot}}, {}, false, 0},
    {"CaseVariantIsAnotherPath", {{u'Z', kRootUpper}}, {}, {}, false, Bits(u"Z")},
    {"TrailingBackslashIsAnotherPath", {{u'Z', kRoot + u"\\"}}, {}, {}, false, Bits(u"Z")},
    {"ManyEntriesAnyOrder", {{u'Z', kMusic}, {u'Y', kRoot}, {u'X', kMusic}}, {}, {}, true,
     Bits(u"XYZ")},
    {"LowerCaseLocalNameTakesItsLetter", {}, {}, {{true, u"y:", true, kMusic}}, false, Bits(u"Y")},
    {"OddLocalNamesLeaveTheMaskButStillCompare", {}, {},
     {{true, u"Y", true, kRoot}, {true, u"YY:", true, kMusic}, {true, u"1:", true, kMusic},
      {true, u"", true, kMusic}, {true, u"[:", true, kMusic}},
     true, 0},
    {"NoLocalNameSkipsTheEntry", {}, {}, {{false, u"", true, kRoot}}, false, 0},
    {"NoRemoteNameMatchesNothing", {}, {}, {{true, u"X:", false, u""}}, false, Bits(u"X")},
};

class Walk : public MapDriveTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(Walk, FindsPathAndGathersLetters) {
  const WalkCase& c = GetParam();
  for (const auto& [l, r] : c.remembered) Remember(l, r);
  for (const auto& [l, r] : c.sessionOnly) ConnectOnly(l, r);
  guest().settings.netEnumExtras = c.extras;
  // Session-only connections are left out of the sum because the walk enumerates remembered
  // connections, which don't include them.
  size_t entries = c.remembered.size() + c.extras.size();

  // C: is set beforehand to show that the walk adds bits to the caller's mask and neither clears
  // nor replaces it.
  DWORD mask = Bits(u"C");
  EXPECT_EQ(c.found, MapDriveEnumerateNetworkDrives(kRoot.c_str(), &mask));
  EXPECT_EQ(Bits(u"C") | c.addedLetters, mask);
  EXPECT_EQ(Lines{}, LogLines());
  // One read for each entry plus the one that reports the end, so the three entries of
  // ManyEntriesAnyOrder take four reads. A match doesn't stop the walk, since later entries still
  // hold letters. The count has to be checked before the further walks below add their reads to
  // the same trace, and it is an ASSERT because back() needs a non-empty list.
  ASSERT_EQ(entries + 1, Calls("WNetEnumResourceW").size());
  for (const auto& read : Calls("WNetEnumResourceW")) EXPECT_EQ("count=1, size=3000", read.args);
  // 259 is ERROR_NO_MORE_ITEMS, the normal end of an enumeration, which is why the walk logs
  // nothing for it.
  EXPECT_EQ("259", Calls("WNetEnumResourceW").back().result);
  // Scope 3 is RESOURCE_REMEMBERED and type 1 is RESOURCETYPE_DISK, so the walk asks for disk
  // connections in the user's profile, connected or not.
  EXPECT_EQ("scope=3, type=1, usage=0, container=null", Calls("WNetOpenEnumW").at(0).args);
  EXPECT_EQ(1, CountOf("WNetCloseEnum"));

  // Each argument is optional: without a path nothing is found, without a mask only the path
  // is looked for.
  DWORD lettersOnly = Bits(u"C");
  EXPECT_FALSE(MapDriveEnumerateNetworkDrives(nullptr, &lettersOnly));
  EXPECT_EQ(Bits(u"C") | c.addedLetters, lettersOnly);
  EXPECT_EQ(c.found, MapDriveEnumerateNetworkDrives(kRoot.c_str(), nullptr));
}

INSTANTIATE_TEST_SUITE_P(All, Walk, testing::ValuesIn(kWalks), RowName<WalkCase>);

struct WalkFailure {
  const char* name;
  // Empty when the row arms no fault and uses zeroCountRead instead.
  const char* call;
  int64_t code;
  // Which use of the call fails, counted from 1: with 2 the first read still succeeds and its
  // entry has to be kept.
  int nth;
  // The read that reports success but delivers no entry, or 0 for none. The walk has to end there
  // too, as there is nothing in the buffer to look at.
  int zeroCountRead;
  bool found;
  DWORD mask;
  Lines lines;
  // False where the open itself fails, because then there is no handle to close.
  bool closes;
};
void PrintTo(const WalkFailure& c, std::ostream* os) { *os << c.name; }

// The two numbers that end an "Enumeration failed" line are the read's code and the entry count
// after it. A failing read leaves the requested count, as in "1222 1", while a read that succeeds
// without an entry gives "0 0".
const WalkFailure kWalkFailures[] = {
    {"OpenFails", "WNetOpenEnumW", ERROR_NO_NETWORK, 0, 0, false, Bits(u"C"),
     {"MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 1222\n"}, false},
    {"OpenFailsWithExtendedError", "WNetOpenEnumW", ERROR_EXTENDED_ERROR, 0, 0, false, Bits(u"C"),
     {"MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 1208\n", kExtendedLine}, false},
    {"SecondReadFails", "WNetEnumResourceW", ERROR_NO_NETWORK, 2, 0, true, Bits(u"CZ"),
     {"MapDriveEnumerateNetworkDrives: Enumeration failed with 1222 1\n"}, true},
    {"SecondReadFailsWithExtendedError", "WNetEnumResourceW", ERROR_EXTENDED_ERROR, 2, 0, true,
     Bits(u"CZ"), {"MapDriveEnumerateNetworkDrives: Enumeration failed with 1208 1\n", kExtendedLine},
     true},
    {"FirstReadFails", "WNetEnumResourceW", ERROR_INVALID_HANDLE, 1, 0, false, Bits(u"C"),
     {"MapDriveEnumerateNetworkDrives: Enumeration failed with 6 1\n"}, true},
    {"SecondReadGivesNoEntry", "", 0, 0, 2, true, Bits(u"CZ"),
     {"MapDriveEnumerateNetworkDrives: Enumeration failed with 0 0\n"}, true},
};

class WalkFails : public MapDriveTest, public testing::WithParamInterface<WalkFailure> {};

TEST_P(WalkFails, KeepsWhatWasReadAndClosesTheHandle) {
  const WalkFailure& c = GetParam();
  // The order of these two lines matters, because Z: is read first. When the second read fails,
  // kRoot is already found and the mask holds C: and Z: but not Y:.
  Remember(u'Z', kRoot);
  Remember(u'Y', kMusic);
  guest().settings.netZeroCountRead = c.zeroCountRead;
  if (*c.call) kit::ArmFault({c.call, c.code, c.nth});

  DWORD mask = Bits(u"C");
  EXPECT_EQ(c.found, MapDriveEnumerateNetworkDrives(kRoot.c_str(), &mask));
  EXPECT_EQ(c.mask, mask);
  EXPECT_EQ(c.lines, LogLines());
  EXPECT_EQ(c.closes ? 1 : 0, CountOf("WNetCloseEnum"));
}

INSTANTIATE_TEST_SUITE_P(All, WalkFails, testing::ValuesIn(kWalkFailures), RowName<WalkFailure>);

TEST_F(MapDriveTest, EntryLargerThanTheBufferEndsTheWalk) {
  // The remote name alone needs (24 + 1 + 1600 + 1) * 2 = 3252 bytes. The read fails with 234,
  // ERROR_MORE_DATA, and the walk ends without trying a larger buffer, so Y: is never reached
  // although it goes to kRoot.
  Remember(u'Z', kRoot + u"\\" + std::u16string(1600, u'x'));  // over 3000 bytes
  Remember(u'Y', kRoot);
  DWORD mask = 0;
  EXPECT_FALSE(MapDriveEnumerateNetworkDrives(kRoot.c_str(), &mask));
  EXPECT_EQ(0u, mask);
  EXPECT_EQ(Lines{"MapDriveEnumerateNetworkDrives: Enumeration failed with 234 1\n"}, LogLines());
  EXPECT_EQ(1, CountOf("WNetCloseEnum"));
}

// ----- Letters that are not drive letters --------------------------------------------------

TEST_F(MapDriveTest, InvalidLetterNeverReachesTheProvider) {
  // '@' and '[' are the neighbours of A to Z, '`' and '{' those of a to z, so a range that is off
  // by one shows. The last two are letters outside ASCII, which a locale-aware letter test could
  // let through.
  const char16_t kInvalid[] = {u'1', u'@', u'[', u'`', u'{', u' ', u':', 0, u'\u00C4', u'\u00E4'};
  for (char16_t l : kInvalid) {
    SCOPED_TRACE(testing::Message() << "letter U+" << std::hex << static_cast<int>(l));
    ClearCaptured();
    EXPECT_FALSE(MapDrive_MapDrive(l, kRoot.c_str(), true, nullptr, nullptr));
    EXPECT_FALSE(MapDrive_UnmapDrive(l, true, false));
    // Starts as true so that the check below proves the early exit for a bad letter writes false.
    bool differs = true;
    EXPECT_FALSE(MapDrive_UnmapDriveWithUncPath(l, true, false, kRoot.c_str(), &differs));
    EXPECT_FALSE(differs);
    EXPECT_EQ((Lines{"MapDrive_MapDrive: invalid drive letter specified\n",
                     "MapDrive_UnmapDrive: invalid drive letter specified\n",
                     "MapDrive_UnmapDriveWithUncPath: invalid drive letter specified\n"}),
              LogLines());
    // The letter is checked before anything else is asked, even the drive mask.
    EXPECT_EQ(0, ProviderCalls());
  }
  // The four ends of the two valid ranges. The results aren't checked, only that each operation
  // reaches the provider exactly once.
  for (char16_t l : {u'A', u'Z', u'a', u'z'}) {
    SCOPED_TRACE(static_cast<char>(l));
    ClearCaptured();
    // With an empty drive mask no letter belongs to a local drive, so the outcome doesn't depend
    // on which drives the guest has.
    guest().settings.localDrives = 0;
    MapDrive_MapDrive(l, kRoot.c_str(), false, nullptr, nullptr);
    MapDrive_UnmapDrive(l, false, false);
    EXPECT_EQ(1, CountOf("WNetAddConnection2W"));
    EXPECT_EQ(1, CountOf("WNetCancelConnection2W"));
  }
}

// ----- Connecting one letter ---------------------------------------------------------------

TEST_F(MapDriveTest, ConnectDescribesTheResourceAndKeepsTheLetterCase) {
  EXPECT_TRUE(MapDrive_MapDrive(u'z', kRoot.c_str(), false, u"me", u"pw"));
  ASSERT_EQ(1, CountOf("WNetAddConnection2W"));
  EXPECT_EQ("{scope=0, type=1, display=0, usage=0, local=\"z:\", remote=\"\\\\yeltsrv\\Shared "
            "Folders\", comment=null, provider=null}, password=\"pw\", user=\"me\", flags=0x0",
            Calls("WNetAddConnection2W")[0].args);
  // The module passes the letter on as "z:", yet the connection is found under 'Z', so the
  // letter's case makes no difference to the provider.
  EXPECT_EQ(kRoot, ConnectedRemote(u'Z'));
  // The remember argument becomes the flags value: 0x0 connects for the session only, while 0x1,
  // CONNECT_UPDATE_PROFILE, in the second call below also stores the connection in the profile.
  EXPECT_EQ(std::nullopt, RememberedRemote(u'Z'));

  EXPECT_TRUE(MapDrive_MapDrive(u'Y', kMusic.c_str(), true, nullptr, nullptr));
  // Null credentials have to arrive as null and not as empty strings: to WNetAddConnection2W null
  // means the user's defaults, whereas an empty password means none. Index 1 is used because the
  // trace still holds the first connect.
  EXPECT_EQ("{scope=0, type=1, display=0, usage=0, local=\"Y:\", remote=\"\\\\yeltsrv\\Shared "
            "Folders\\music\", comment=null, provider=null}, password=null, user=null, flags=0x1",
            Calls("WNetAddConnection2W").at(1).args);
  EXPECT_EQ(kMusic, RememberedRemote(u'Y'));
  EXPECT_EQ(Lines{}, LogLines());
}

struct ConnectFailure {
  const char* name;
  char16_t letter;
  std::u16string remote;
  int64_t addFault;      // 0: none
  // Makes fetching the extended error fail as well; the log then holds that second code in place
  // of kExtendedLine.
  int64_t lastErrorFault;  // 0: none
  // Seeds the letter with kMusic, disconnected. Connecting it with the remember flag then ends in
  // 1202, ERROR_DEVICE_ALREADY_REMEMBERED.
  bool rememberedBefore;
  Lines lines;
  bool asksExtended;
};
void PrintTo(const ConnectFailure& c, std::ostream* os) { *os << c.name; }

// ERROR_ALREADY_ASSIGNED is logged in words, "drive already in use", for a local drive as well as
// for a provider that answers with that code. Other failures are logged by number, and just 1208
// leads to a second call for details.
const ConnectFailure kConnectFailures[] = {
    {"LocalDrive", u'C', kRoot, 0, 0, false,
     {"MapDrive_MapDrive: Failed to map drive 'C': drive already in use\n"}, false},
    {"UnknownShare", u'Z', kRoot + u"\\nope", 0, 0, false,
     {"MapDrive_MapDrive: Failed to map drive 'Z': 67\n"}, false},
    {"AlreadyRemembered", u'Z', kRoot, 0, 0, true,
     {"MapDrive_MapDrive: Failed to map drive 'Z': 1202\n"}, false},
    {"ExtendedError", u'Z', kRoot, ERROR_EXTENDED_ERROR, 0, false,
     {"MapDrive_MapDrive: Failed to map drive 'Z': 1208\n", kExtendedLine}, true},
    {"ExtendedErrorUnavailable", u'Z', kRoot, ERROR_EXTENDED_ERROR, ERROR_NO_NETWORK, false,
     {"MapDrive_MapDrive: Failed to map drive 'Z': 1208\n",
      "LogExtendedError: failed to get extended error: 1222\n"},
     true},
    {"AlreadyAssignedByTheProvider", u'Z', kRoot, ERROR_ALREADY_ASSIGNED, 0, false,
     {"MapDrive_MapDrive: Failed to map drive 'Z': drive already in use\n"}, false},
};

class ConnectFails : public MapDriveTest, public testing::WithParamInterface<ConnectFailure> {};

TEST_P(ConnectFails, LogsAndLeavesNoConnection) {
  const ConnectFailure& c = GetParam();
  if (c.rememberedBefore) Remember(c.letter, kMusic);
  if (c.addFault) kit::ArmFault({"WNetAddConnection2W", c.addFault, 0});
  if (c.lastErrorFault) kit::ArmFault({"WNetGetLastErrorW", c.lastErrorFault, 0});
  EXPECT_FALSE(MapDrive_MapDrive(c.letter, c.remote.c_str(), true, nullptr, nullptr));
  EXPECT_EQ(c.lines, LogLines());
  EXPECT_EQ(c.asksExtended, Called("WNetGetLastErrorW"));
  if (c.letter != u'C') {
    EXPECT_EQ(std::nullopt, ConnectedRemote(c.letter));
  }
  if (c.asksExtended) {
    // Both text buffers hold 300 characters including the terminator, so at most 299 characters of
    // each text can be logged.
    EXPECT_EQ("sizes=300,300", Calls("WNetGetLastErrorW")[0].args);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ConnectFails, testing::ValuesIn(kConnectFailures),
                         RowName<ConnectFailure>);

// ----- Choosing the free letter ------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  // 0x1FFFFFF sets bits 0 to 24, A: to Y:, and leaves only Z: free. 0x3FFFFFC leaves out bits 0
  // and 1, so A: and B: are free.
  DWORD localDrives;
  std::u16string remembered;   // letters remembered to another share, not connected
  // The walk over remembered connections doesn't list these, so the drive mask is what has to rule
  // the letters out.
  std::u16string sessionOnly;  // letters connected without the remember flag
  std::vector<std::u16string> rememberedLocalNames;  // as the enumeration lists them
  char16_t chosen;  // 0: no free letter
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// A letter is free only if neither the drive mask nor a remembered connection has it: 0x1FFFFFF
// together with the bit of a remembered Z: is 0x3FFFFFF, which leaves none. The search then runs
// from Z: down. 0xFC000004 has only C: among the real letters, since its upper six bits lie above
// Z:, so Z: is chosen.
const ChoiceCase kChoices[] = {
    {"AThroughYTakenGivesZ", 0x1FFFFFF, u"", u"", {}, u'Z'},
    {"OnlyAAndBFreeGivesB", 0x3FFFFFC, u"", u"", {}, u'B'},
    {"AllTakenGivesNone", 0x3FFFFFF, u"", u"", {}, 0},
    {"RememberedLetterIsTakenWhileDisconnected", Bits(u"C"), u"Z", u"", {}, u'Y'},
    {"RememberedLowerCaseLetterIsTaken", Bits(u"C"), u"", u"", {u"z:"}, u'Y'},
    {"SessionConnectionIsTakenThroughTheDriveMask", Bits(u"C"), u"", u"Z", {}, u'Y'},
    {"LocalAndRememberedTogetherTakeAll", 0x1FFFFFF, u"Z", u"", {}, 0},
    {"BitsAboveZStandForNoLetter", 0xFC000004, u"", u"", {}, u'Z'},
    {"OddRememberedNamesTakeNothing", 0x1FFFFFF, u"", u"", {u"Z", u"ZZ:", u"z"}, u'Z'},
};

class LetterChoice : public MapDriveTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(LetterChoice, TakesTheFreeLetterNearestZ) {
  const ChoiceCase& c = GetParam();
  guest().settings.localDrives = c.localDrives;
  Remember(c.remembered, kMusic);
  for (char16_t l : c.sessionOnly) ConnectOnly(l, kMusic);
  for (const auto& local : c.rememberedLocalNames) {
    guest().settings.netEnumExtras.push_back({true, local, true, kMusic});
  }
  // '?' can't be a chosen letter, so finding it unchanged proves that the out parameter isn't
  // written when no letter is free.
  WCHAR letter = u'?';
  EXPECT_EQ(c.chosen != 0, MapDrive_MapToFreeDrive(kRoot.c_str(), true, nullptr, nullptr, &letter));
  EXPECT_EQ(c.chosen != 0 ? c.chosen : u'?', letter);
  // Running out of letters returns false without a log line, unlike a failing drive mask or a
  // failing connect.
  EXPECT_EQ(Lines{}, LogLines());
  if (c.chosen == 0) {
    EXPECT_FALSE(Called("WNetAddConnection2W"));
    return;
  }
  EXPECT_EQ(kRoot, ConnectedRemote(c.chosen));
  EXPECT_EQ(kRoot, RememberedRemote(c.chosen));
}

INSTANTIATE_TEST_SUITE_P(All, LetterChoice, testing::ValuesIn(kChoices), RowName<ChoiceCase>);

TEST_F(MapDriveTest, NoDriveMaskMeansNoMapping) {
  // GetLogicalDrives reports failure as 0, which read as a mask would mean that each letter is
  // free. The function has to stop at this point, before the walk and the connect.
  kit::ScopedFault fault{"GetLogicalDrives", ERROR_ACCESS_DENIED};
  WCHAR letter = u'?';
  EXPECT_FALSE(MapDrive_MapToFreeDrive(kRoot.c_str(), true, nullptr, nullptr, &letter));
  EXPECT_EQ(u'?', letter);
  EXPECT_EQ(Lines{"MapDrive_MapToFreeDrive: MapDrive_MapToFreeDrive: Failed to get free drives.\n"},
            LogLines());
  EXPECT_FALSE(Called("WNetOpenEnumW"));
  EXPECT_FALSE(Called("WNetAddConnection2W"));
}

TEST_F(MapDriveTest, FailedConnectIsFinalAndWritesNoLetter) {
  // The connect fails with 53, ERROR_BAD_NETPATH, after Z: has been chosen. The single add call
  // shows that the next free letter isn't tried, and the unchanged '?' that the letter is written
  // only after a successful connect.
  guest().settings.redirectorRunning = false;
  WCHAR letter = u'?';
  EXPECT_FALSE(MapDrive_MapToFreeDrive(kRoot.c_str(), false, nullptr, nullptr, &letter));
  EXPECT_EQ(u'?', letter);
  EXPECT_EQ(1, CountOf("WNetAddConnection2W"));
  EXPECT_EQ(Lines{"MapDrive_MapDrive: Failed to map drive 'Z': 53\n"}, LogLines());
}

TEST_F(MapDriveTest, FailedWalkCountsTheLettersReadSoFar) {
  Remember(u'Z', kMusic);
  Remember(u'Y', kMusic);
  // The first read delivers Z: and the second fails, so only Z: counts as taken. Y: is chosen
  // although it is remembered too, and the provider refuses to remember it again with 1202.
  kit::ScopedFault fault{"WNetEnumResourceW", ERROR_NO_NETWORK, 2};
  WCHAR letter = u'?';
  EXPECT_FALSE(MapDrive_MapToFreeDrive(kRoot.c_str(), true, nullptr, nullptr, &letter));
  ASSERT_EQ(1, CountOf("WNetAddConnection2W"));
  EXPECT_NE(std::string::npos, Calls("WNetAddConnection2W")[0].args.find("local=\"Y:\""));
  EXPECT_EQ((Lines{"MapDriveEnumerateNetworkDrives: Enumeration failed with 1222 1\n",
                   "MapDrive_MapDrive: Failed to map drive 'Y': 1202\n"}),
            LogLines());
}

// ----- Mapping a path unless it is mapped ----------------------------------------------------

TEST_F(MapDriveTest, MapsOnceThenFindsTheRememberedConnection) {
  WCHAR letter = u'?';
  bool newMapping = false;
  ASSERT_TRUE(MapDrive_MapIfNotMapped(kRoot.c_str(), nullptr, nullptr, &letter, &newMapping));
  EXPECT_EQ(u'Z', letter);
  EXPECT_TRUE(newMapping);
  EXPECT_EQ(kRoot, RememberedRemote(u'Z'));
  EXPECT_EQ(kRoot, ConnectedRemote(u'Z'));
  EXPECT_EQ(2, CountOf("WNetOpenEnumW"));  // once for the path, once for the taken letters

  // The connection made above stays; it is what the second call has to find.
  ClearCaptured();
  letter = u'?';
  newMapping = false;
  EXPECT_TRUE(MapDrive_MapIfNotMapped(kRoot.c_str(), nullptr, nullptr, &letter, &newMapping));
  // A mapping that already exists leaves the letter alone: the caller learns that the path is
  // mapped, but not where.
  EXPECT_EQ(u'?', letter);
  EXPECT_FALSE(newMapping);
  EXPECT_FALSE(Called("WNetAddConnection2W"));
  // One walk is enough here, because the second one, for the taken letters, is needed only before
  // a new mapping.
  EXPECT_EQ(1, CountOf("WNetOpenEnumW"));

  // Logged off, the connection is remembered but not connected: still a mapping.
  win32emu::LogOffNetwork();
  // Makes sure that the logoff took effect; otherwise the call below would only repeat the
  // connected case.
  ASSERT_EQ(std::nullopt, ConnectedRemote(u'Z'));
  newMapping = false;
  EXPECT_TRUE(MapDrive_MapIfNotMapped(kRoot.c_str(), nullptr, nullptr, &letter, &newMapping));
  EXPECT_FALSE(newMapping);
  EXPECT_EQ(Lines{}, LogLines());
}

TEST_F(MapDriveTest, CaseVariantOfThePathIsMappedAgain) {
  // Paths are compared exactly, so the upper-case server name is no match. Its letter is still
  // taken, which moves the new mapping to Y:.
  Remember(u'Z', kRootUpper);
  WCHAR letter = u'?';
  bool newMapping = false;
  EXPECT_TRUE(MapDrive_MapIfNotMapped(kRoot.c_str(), nullptr, nullptr, &letter, &newMapping));
  EXPECT_EQ(u'Y', letter);
  EXPECT_TRUE(newMapping);
}

TEST_F(MapDriveTest, FailedMappingWritesNeitherOutParameter) {
  // All 26 letter bits are set, so the path isn't found and there is no letter to map it to.
  guest().settings.localDrives = 0x3FFFFFF;
  WCHAR letter = u'?';
  bool newMapping = false;
  EXPECT_FALSE(MapDrive_MapIfNotMapped(kRoot.c_str(), nullptr, nullptr, &letter, &newMapping));
  EXPECT_EQ(u'?', letter);
  EXPECT_FALSE(newMapping);

  guest().settings.localDrives = Bits(u"C");
  // The letter pointer is optional: with null the mapping is still made and newMapping is still
  // written.
  EXPECT_TRUE(MapDrive_MapIfNotMapped(kRoot.c_str(), u"me", u"pw", nullptr, &newMapping));
  EXPECT_TRUE(newMapping);
  // The flags are 0x1 although the caller can't ask for it. The mapping has to be remembered,
  // since the walk that looks for it next time sees remembered connections only. Index 0 is right
  // because the failed attempt above made no connect.
  EXPECT_NE(std::string::npos,
            Calls("WNetAddConnection2W").at(0).args.find("password=\"pw\", user=\"me\", flags=0x1"));
}

// ----- Cancelling a letter -------------------------------------------------------------------

struct CancelCase {
  // Rows use designated initializers, which have to follow the order of declaration. A field that
  // a row leaves out keeps its default, so a row without .result expects failure and one without
  // .lines expects an empty log.
  const char* name;
  char16_t letter;
  bool connected = false;
  bool remembered = false;
  bool openFiles = false;
  int64_t fault = 0;
  bool forget = false;
  bool force = false;
  bool result = false;
  std::string args;
  bool connectedAfter = false;
  bool rememberedAfter = false;
  Lines lines = {};
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

// A letter without a connection counts as success, because the caller wants it free and it is.
// Flag 0x1 also removes the remembered entry, while 0x0 only disconnects. Open files block the
// cancel with 2401, ERROR_OPEN_FILES, unless force is set, and a blocked cancel leaves both states
// as they were.
const CancelCase kCancels[] = {
    {.name = "NoConnection", .letter = u'Z', .forget = true, .result = true,
     .args = "\"Z:\", flags=0x1, force=0"},
    {.name = "ConnectedStaysRemembered", .letter = u'Z', .connected = true, .remembered = true,
     .result = true, .args = "\"Z:\", flags=0x0, force=0", .rememberedAfter = true},
    {.name = "ConnectedAndForgotten", .letter = u'z', .connected = true, .remembered = true,
     .forget = true, .result = true, .args = "\"z:\", flags=0x1, force=0"},
    {.name = "DisconnectedForgotten", .letter = u'Z', .remembered = true, .forget = true,
     .result = true, .args = "\"Z:\", flags=0x1, force=0"},
    {.name = "OpenFiles", .letter = u'Z', .connected = true, .remembered = true, .openFiles = true,
     .forget = true, .args = "\"Z:\", flags=0x1, force=0", .connectedAfter = true,
     .rememberedAfter = true, .lines = {"MapDrive_UnmapDrive: Failed to unmap drive 'Z': 2401\n"}},
    {.name = "OpenFilesForced", .letter = u'Z', .connected = true, .remembered = true,
     .openFiles = true, .forget = true, .force = true, .result = true,
     .args = "\"Z:\", flags=0x1, force=1"},
    {.name = "ExtendedError", .letter = u'Z', .connected = true, .remembered = true,
     .fault = ERROR_EXTENDED_ERROR, .forget = true, .args = "\"Z:\", flags=0x1, force=0",
     .connectedAfter = true, .rememberedAfter = true,
     .lines = {"MapDrive_UnmapDrive: Failed to unmap drive 'Z': 1208\n", kExtendedLine}},
};

class Cancel : public MapDriveTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(Cancel, AnswersWhetherTheLetterIsFree) {
  const CancelCase& c = GetParam();
  // Both flags are false in the NoConnection row, which leaves the module nothing to cancel.
  win32emu::SeedConnection(c.letter, kRoot, c.remembered, c.connected);
  if (c.openFiles) guest().settings.netOpenFiles = u"Z";
  if (c.fault) kit::ArmFault({"WNetCancelConnection2W", c.fault, 0});
  EXPECT_EQ(c.result, MapDrive_UnmapDrive(c.letter, c.forget, c.force));
  ASSERT_EQ(1, CountOf("WNetCancelConnection2W"));
  EXPECT_EQ(c.args, Calls("WNetCancelConnection2W")[0].args);
  EXPECT_EQ(c.connectedAfter, ConnectedRemote(u'Z').has_value());
  EXPECT_EQ(c.rememberedAfter, RememberedRemote(u'Z').has_value());
  EXPECT_EQ(c.lines, LogLines());
}

INSTANTIATE_TEST_SUITE_P(All, Cancel, testing::ValuesIn(kCancels), RowName<CancelCase>);

// ----- Cancelling a letter only while it goes to a path ------------------------------------

struct ConditionalCase {
  const char* name;
  std::u16string remote;  // empty: the letter has no connection
  bool connected = false;
  bool openFiles = false;
  int64_t queryFault = 0;
  bool passPath = false;
  bool result = false;
  // True only if the letter is known to go to another path. It stays false when the query or the
  // cancel fails, so with a false result it tells "mapped elsewhere" from "failed".
  bool differs = false;
  bool cancels = false;
  bool rememberedAfter = false;
  Lines lines = {};
};
void PrintTo(const ConditionalCase& c, std::ostream* os) { *os << c.name; }

// The letter's remote name is queried first and cancelled only on an exact match, also when it is
// remembered but disconnected. The long name has 24 + 1 + 300 = 325 characters and doesn't fit the
// 260 of the query buffer; it can't be compared, so the connection is kept. A failing query isn't
// logged, whereas a failing cancel is.
const ConditionalCase kConditionals[] = {
    {.name = "NoConnection", .remote = u"", .passPath = true, .result = true},
    {.name = "ConnectedToPath", .remote = kRoot, .connected = true, .passPath = true,
     .result = true, .cancels = true},
    {.name = "RememberedToPathWhileDisconnected", .remote = kRoot, .passPath = true, .result = true,
     .cancels = true},
    {.name = "ConnectedElsewhere", .remote = kMusic, .connected = true, .passPath = true,
     .differs = true, .rememberedAfter = true},
    {.name = "RememberedElsewhere", .remote = kMusic, .passPath = true, .differs = true,
     .rememberedAfter = true},
    {.name = "CaseVariantIsElsewhere", .remote = kRootUpper, .connected = true, .passPath = true,
     .differs = true, .rememberedAfter = true},
    {.name = "QueryFails", .remote = kRoot, .connected = true, .queryFault = ERROR_NO_NETWORK,
     .passPath = true, .rememberedAfter = true},
    {.name = "RemoteNameLongerThanTheBuffer", .remote = kRoot + u"\\" + std::u16string(300, u'x'),
     .passPath = true, .rememberedAfter = true},
    {.name = "CancelFails", .remote = kRoot, .connected = true, .openFiles = true, .passPath = true,
     .cancels = true, .rememberedAfter = true,
     .lines = {"MapDrive_UnmapDrive: Failed to unmap drive 'Z': 2401\n"}},
    {.name = "NoPath", .remote = kRoot, .connected = true, .rememberedAfter = true,
     .lines = {"MapDrive_UnmapDriveWithUncPath: no remote path specified\n"}},
};

class ConditionalCancel : public MapDriveTest,
                          public testing::WithParamInterface<ConditionalCase> {};

TEST_P(ConditionalCancel, CancelsOnlyThePathsOwnLetter) {
  const ConditionalCase& c = GetParam();
  if (!c.remote.empty()) win32emu::SeedConnection(u'Z', c.remote, true, c.connected);
  if (c.openFiles) guest().settings.netOpenFiles = u"Z";
  if (c.queryFault) kit::ArmFault({"WNetGetConnectionW", c.queryFault, 0});

  bool differs = !c.differs;  // poisoned: it is written on every path
  EXPECT_EQ(c.result, MapDrive_UnmapDriveWithUncPath(u'Z', true, false,
                                                      c.passPath ? kRoot.c_str() : nullptr, &differs));
  EXPECT_EQ(c.differs, differs);
  EXPECT_EQ(c.cancels, Called("WNetCancelConnection2W"));
  if (c.cancels) {
    EXPECT_EQ("\"Z:\", flags=0x1, force=0", Calls("WNetCancelConnection2W")[0].args);
  }
  // Without a path there is nothing to compare, so the provider isn't even asked.
  EXPECT_EQ(c.passPath, Called("WNetGetConnectionW"));
  if (c.passPath) {
    EXPECT_EQ("\"Z:\", length=260", Calls("WNetGetConnectionW")[0].args);
  }
  EXPECT_EQ(c.rememberedAfter, RememberedRemote(u'Z').has_value());
  EXPECT_EQ(c.lines, LogLines());
}

INSTANTIATE_TEST_SUITE_P(All, ConditionalCancel, testing::ValuesIn(kConditionals),
                         RowName<ConditionalCase>);

// ----- The provider's extended error ---------------------------------------------------------

TEST_F(MapDriveTest, ExtendedErrorIsFetchedOnlyFor1208) {
  // 1207 and 1209 enclose 1208, so a check for a range instead of the one value would show.
  for (DWORD code : {0u, 85u, 1207u, 1209u, 1222u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    LogExtendedError(code);
  }
  EXPECT_EQ(0, ProviderCalls());
  EXPECT_EQ(Lines{}, LogLines());
}

TEST_F(MapDriveTest, ExtendedErrorTextsAreCutToTheirBuffers) {
  guest().settings.netExtendedCode = 1326;
  guest().settings.netExtendedText = std::u16string(400, u'x');
  // This name has 300 characters, one more than fits beside the terminator. The '!' comes last, so
  // its absence from the expected line pins the cut at exactly 299.
  guest().settings.netProviderName = std::u16string(299, u'p') + u"!";
  {
    // WNetGetLastErrorW reports on the thread's latest failed network call, so a call has to fail
    // with 1208 before there is anything to fetch. The fault ends with this scope and the error
    // stays available.
    kit::ScopedFault fault{"WNetCancelConnection2W", ERROR_EXTENDED_ERROR};
    ASSERT_EQ(static_cast<DWORD>(ERROR_EXTENDED_ERROR), WNetCancelConnection2W(u"Z:", 0, FALSE));
  }
  LogExtendedError(ERROR_EXTENDED_ERROR);
  EXPECT_EQ(Lines{"LogExtendedError: LogNetError: extended info: 1326 '" + std::string(299, 'x') +
                  "' '" + std::string(299, 'p') + "'\n"},
            LogLines());
}

// ----- No heap allocation by the module ------------------------------------------------------

bool InNetworkCall() { return win32emu::NetworkCallDepth() > 0; }

// The allocations of the code under test itself: what an emulated network call or Log (see
// logWrap.cpp) allocates is theirs, not the caller's.
class CountAllocations {
 public:
  int count() const { return static_cast<int>(counter_.counts().total); }

 private:
  // The counter leaves out what is allocated while this predicate returns true, that is, inside an
  // emulated network call.
  kit::CountAllocations counter_{&InNetworkCall};
};

TEST_F(MapDriveTest, CounterSeesTheCallersOwnAllocations) {
  // Backs up the next test, whose expected zero would mean nothing if the counter were blind. One
  // allocation goes through operator new and one through malloc, which makes 2; releasing memory
  // isn't counted.
  CountAllocations counter;
  delete new int(1);
  std::free(std::malloc(8));
  WNetCancelConnection2W(u"Q:", 0, FALSE);  // the emulation's own work is not counted
  EXPECT_EQ(2, counter.count());
}

TEST_F(MapDriveTest, OperationsAllocateNothing) {
  struct Scenario {
    const char* name;
    // Runs before the counter exists, so what seeding connections or arming faults allocates isn't
    // charged to the module.
    std::function<void()> arrange;
    // The only part that is counted. The std::function objects are built with the table, so any
    // allocation they need for their captures is already over by then.
    std::function<void()> act;
  };
  WCHAR letter = 0;
  bool flag = false;
  const WCHAR* root = kRoot.c_str();
  const Scenario scenarios[] = {
      {"NewMapping", [] {}, [&] { MapDrive_MapIfNotMapped(root, nullptr, nullptr, &letter, &flag); }},
      {"FoundMapping", [] { Remember(u'Z', kRoot); },
       [&] { MapDrive_MapIfNotMapped(root, nullptr, nullptr, &letter, &flag); }},
      {"NoFreeLetter", [this] { guest().settings.localDrives = 0x3FFFFFF; },
       [&] { MapDrive_MapToFreeDrive(root, true, nullptr, nullptr, &letter); }},
      {"NoDriveMask", [] { kit::ArmFault({"GetLogicalDrives", 5, 0}); },
       [&] { MapDrive_MapToFreeDrive(root, true, nullptr, nullptr, &letter); }},
      {"WalkFailsWithExtendedError",
       [] {
         Remember(u'Z', kRoot);
         kit::ArmFault({"WNetEnumResourceW", ERROR_EXTENDED_ERROR, 2});
       },
       [&] { MapDriveEnumerateNetworkDrives(root, nullptr); }},
      {"DriveInUse", [] {}, [&] { MapDrive_MapDrive(u'C', root, true, nullptr, nullptr); }},
      {"ExtendedErrorUnavailable",
       [] {
         // Two faults together: the connect fails with 1208, and then the fetch of its details
         // fails too, which covers both log lines of that path.
         kit::ArmFault({"WNetAddConnection2W", ERROR_EXTENDED_ERROR, 0});
         kit::ArmFault({"WNetGetLastErrorW", ERROR_NO_NETWORK, 0});
       },
       [&] { MapDrive_MapDrive(u'Z', root, true, nullptr, nullptr); }},
      {"UnmapOwnLetter", [] { Remember(u'Z', kRoot, true); },
       [&] { MapDrive_UnmapDriveWithUncPath(u'Z', true, false, root, &flag); }},
      {"UnmapElsewhere", [] { Remember(u'Z', kMusic, true); },
       [&] { MapDrive_UnmapDriveWithUncPath(u'Z', true, false, root, &flag); }},
      {"UnmapFails",
       [] {
         Remember(u'Z', kRoot, true);
         kit::ArmFault({"WNetCancelConnection2W", ERROR_EXTENDED_ERROR, 0});
       },
       [&] { MapDrive_UnmapDriveWithUncPath(u'Z', true, false, root, &flag); }},
      {"BadArguments", [] {},
       [&] {
         // Covers the two early exits, a bad letter and a missing path, which end in a log line
         // without a network call.
         MapDrive_UnmapDriveWithUncPath(u'1', true, false, root, &flag);
         MapDrive_UnmapDriveWithUncPath(u'Z', true, false, nullptr, &flag);
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // SetUp runs once for the whole test, so each scenario clears the connections, faults and log
    // lines of the one before it. This has to come before arrange, which builds on the fresh
    // guest.
    win32emu::ResetGuest(fsRoot());
    kit::DisarmAllFaults();
    oltools::test::ResetForTest();
    s.arrange();
    int count = 0;
    {
      CountAllocations counter;
      s.act();
      // Read while the counter is still open but checked after its scope, so allocations made by
      // gtest's assertion don't count.
      count = counter.count();
    }
    EXPECT_EQ(0, count);
  }
  // ArmFault, unlike ScopedFault, has no scope that ends it, so a fault armed by the last scenario
  // would otherwise outlive the loop.
  kit::DisarmAllFaults();
}

}  // namespace
