// The emulated network provider and logical drives: the edges that the drive mapping relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "guestTest.h"
#include "win32emu/network.h"

namespace {

using win32emu::ConnectedRemote;
using win32emu::RememberedRemote;

// Checks the emulated WNet calls, drive letters and upper-casing against a guest whose state the
// tests set directly. A drive letter has two independent sides: a session connection, read by
// ConnectedRemote, and a remembered entry under the user hive's Network key, read by
// RememberedRemote. Tests seed either side with SeedConnection or go through Add, then compare
// return codes, output buffers, both sides and the call trace. Settings and seeds must be in place
// before the call that depends on them, and faults are scoped so that they end with their block.
const std::u16string kRoot = u"\\\\yeltsrv\\Shared Folders";
const std::u16string kMusic = u"\\\\yeltsrv\\Shared Folders\\music";

// Serves any case struct that has a name member; GoogleTest needs those names unique within a
// suite.
template <class C>
std::string RowName(const testing::TestParamInfo<C>& info) {
  return info.param.name;
}

std::vector<uint8_t> Sz(const std::u16string& s) { return win32emu::StringBytes(s); }

// Registry DWORD data is little-endian, lowest byte first: 0x00430000 becomes 00 00 43 00.
std::vector<uint8_t> Dword(DWORD v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class NetworkTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // Lists one share, so kRoot and kMusic can be connected while a name such as kRoot\nope is
    // refused.
    guest().settings.shares = {u"music"};
  }
  // A null local, provider or user is passed on as null, which differs from an empty string. The
  // casts are needed because NETRESOURCEW declares its strings as non-const even for input.
  static DWORD Add(const WCHAR* local, const WCHAR* remote, DWORD flags, DWORD type = RESOURCETYPE_DISK,
                   const WCHAR* provider = nullptr, const WCHAR* user = nullptr) {
    NETRESOURCEW r = {};
    r.dwType = type;
    r.lpLocalName = const_cast<WCHAR*>(local);
    r.lpRemoteName = const_cast<WCHAR*>(remote);
    r.lpProvider = const_cast<WCHAR*>(provider);
    return WNetAddConnection2W(&r, nullptr, user, flags);
  }
  // (code, remote name) of WNetGetConnectionW with a roomy buffer.
  static std::pair<DWORD, std::u16string> Query(const WCHAR* local) {
    // Zeroed so that a call that writes nothing gives back an empty string beside its code.
    WCHAR buf[260] = {};
    DWORD len = 260;
    DWORD code = WNetGetConnectionW(local, buf, &len);
    return {code, buf};
  }
  // Gives null both when the Network key is absent and when it has no subkey for the letter.
  win32emu::RegKey* NetworkKey(const std::u16string& letter) {
    win32emu::RegKey* n = guest().userHive.Walk(u"Network");
    return n ? n->Child(letter) : nullptr;
  }
};

// ----- Connecting ----------------------------------------------------------------------------

struct AddCase {
  const char* name;
  std::u16string remembered;  // Z remembered (disconnected) to this, when not empty
  std::u16string connected;   // Z connected (not remembered) to this, when not empty
  bool redirectorRunning;
  // Tells a null local name from an empty one, which the string alone could not; hasProvider does
  // the same for the provider.
  bool hasLocal;
  std::u16string local;
  std::u16string remote;
  DWORD type;
  bool hasProvider;
  std::u16string provider;
  DWORD flags;
  DWORD code;
  bool connectedAfter;  // Z connected to `remote` afterwards
};
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

// Type 1 is a disk and 2 a printer; flag 1 is CONNECT_UPDATE_PROFILE. The codes are 53 bad network
// path, 66 wrong device type, 67 bad network name, 85 letter already assigned, 1200 bad device
// name, 1202 letter already remembered and 1204 bad provider. The remembered-letter rows differ
// just in the flag: with it the call is refused with 1202, without it the letter connects and the
// old entry stays.
const AddCase kAdds[] = {
    {"RootRemembered", u"", u"", true, true, u"Z:", kRoot, 1, false, u"", 1, 0, true},
    {"ListedShare", u"", u"", true, true, u"Z:", kMusic, 1, false, u"", 0, 0, true},
    {"CaseAndTrailingBackslashIgnored", u"", u"", true, true, u"z:",
     u"\\\\YELTSRV\\shared folders\\MUSIC\\", 1, false, u"", 0, 0, true},
    {"OwnProviderNamed", u"", u"", true, true, u"Z:", kRoot, 1, true, u"Yelt Shared Folders", 0, 0,
     true},
    {"UnlistedShare", u"", u"", true, true, u"Z:", kRoot + u"\\nope", 1, false, u"", 1, 67, false},
    {"BelowAListedShare", u"", u"", true, true, u"Z:", kMusic + u"\\sub", 1, false, u"", 1, 67,
     false},
    {"RootAsAPrefix", u"", u"", true, true, u"Z:", kRoot + u"2", 1, false, u"", 1, 67, false},
    {"OtherServer", u"", u"", true, true, u"Z:", u"\\\\other\\Shared Folders", 1, false, u"", 1, 67,
     false},
    {"EmptyRemote", u"", u"", true, true, u"Z:", u"", 1, false, u"", 1, 67, false},
    {"RedirectorStopped", u"", u"", false, true, u"Z:", kRoot, 1, false, u"", 1, 53, false},
    {"LocalDrive", u"", u"", true, true, u"C:", kRoot, 1, false, u"", 1, 85, false},
    {"ConnectedLetter", u"", kMusic, true, true, u"Z:", kRoot, 1, false, u"", 0, 85, false},
    {"RememberedLetterWithFlag", kMusic, u"", true, true, u"Z:", kRoot, 1, false, u"", 1, 1202,
     false},
    {"RememberedLetterWithoutFlag", kMusic, u"", true, true, u"Z:", kRoot, 1, false, u"", 0, 0, true},
    {"NotADisk", u"", u"", true, true, u"Z:", kRoot, 2, false, u"", 1, 66, false},
    {"NoColon", u"", u"", true, true, u"Z", kRoot, 1, false, u"", 1, 1200, false},
    {"LongDeviceName", u"", u"", true, true, u"ZZ:", kRoot, 1, false, u"", 1, 1200, false},
    {"DigitDevice", u"", u"", true, true, u"1:", kRoot, 1, false, u"", 1, 1200, false},
    {"NoLocalName", u"", u"", true, false, u"", kRoot, 1, false, u"", 1, 1200, false},
    {"UnknownProvider", u"", u"", true, true, u"Z:", kRoot, 1, true, u"Other Network", 1, 1204,
     false},
};

class AddConnection : public NetworkTest, public testing::WithParamInterface<AddCase> {};

TEST_P(AddConnection, ChecksTheResourceAndTheLetter) {
  const AddCase& c = GetParam();
  guest().settings.redirectorRunning = c.redirectorRunning;
  // The two booleans are remembered and connected, in that order, so this line seeds a
  // disconnected entry and the next one a session connection that is not remembered.
  if (!c.remembered.empty()) win32emu::SeedConnection(u'Z', c.remembered, true, false);
  if (!c.connected.empty()) win32emu::SeedConnection(u'Z', c.connected, false, true);
  EXPECT_EQ(c.code, Add(c.hasLocal ? c.local.c_str() : nullptr, c.remote.c_str(), c.flags, c.type,
                        c.hasProvider ? c.provider.c_str() : nullptr));
  // Compares with the requested path and not with "has a connection": in ConnectedLetter, Z stays
  // connected to kMusic while kRoot was asked for, so the result is false. It also shows that the
  // path is kept as the caller spelled it.
  EXPECT_EQ(c.connectedAfter, ConnectedRemote(u'Z') == c.remote);
  // An entry is written when the call succeeds and the flag is set; a refused call with the flag
  // must leave none behind.
  bool remembersNow = c.code == 0 && (c.flags & CONNECT_UPDATE_PROFILE);
  if (remembersNow) {
    EXPECT_EQ(c.remote, RememberedRemote(u'Z'));
  }
  if (c.remembered.empty() && !remembersNow) {
    EXPECT_EQ(std::nullopt, RememberedRemote(u'Z'));
  }
  // An older entry survives both a refusal and a connection made without the flag. A new row that
  // starts remembered and then succeeds with the flag would meet this check and the one above,
  // which agree just when both paths are equal.
  if (!c.remembered.empty()) {
    EXPECT_EQ(c.remembered, RememberedRemote(u'Z'));
  }
  // Seeding leaves no WNetAddConnection2W entry in the trace, so the call under test is the single
  // one.
  ASSERT_EQ(1u, Calls("WNetAddConnection2W").size());
  EXPECT_EQ(std::to_string(c.code), Calls("WNetAddConnection2W")[0].result);
}

INSTANTIATE_TEST_SUITE_P(All, AddConnection, testing::ValuesIn(kAdds), RowName<AddCase>);

TEST_F(NetworkTest, RememberedConnectionIsWrittenWhereWindowsKeepsIt) {
  ASSERT_EQ(0u, Add(u"z:", kRoot.c_str(), CONNECT_UPDATE_PROFILE, RESOURCETYPE_DISK, nullptr, u"me"));
  win32emu::RegKey* key = NetworkKey(u"Z");
  ASSERT_NE(nullptr, key);
  // The device was given as "z:", so this also checks that the key is created with the upper-case
  // letter.
  EXPECT_EQ(u"Z", key->name);
  const std::vector<std::pair<std::u16string, std::pair<DWORD, std::vector<uint8_t>>>> kValues = {
      {u"RemotePath", {REG_SZ, Sz(kRoot)}},
      {u"UserName", {REG_SZ, Sz(u"me")}},
      {u"ProviderName", {REG_SZ, Sz(u"Yelt Shared Folders")}},
      {u"ProviderType", {REG_DWORD, Dword(0x00430000)}},
      {u"ConnectionType", {REG_DWORD, Dword(1)}},
      {u"DeferFlags", {REG_DWORD, Dword(4)}},
  };
  for (const auto& [name, want] : kValues) {
    SCOPED_TRACE(U8(name));
    win32emu::RegValue* v = key->Value(name);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(want.first, v->type);
    EXPECT_EQ(want.second, v->data);
  }
  ASSERT_EQ(0u, Add(u"Y:", kMusic.c_str(), CONNECT_UPDATE_PROFILE));
  // With no user given, the UserName value is still present and holds an empty string.
  EXPECT_EQ(Sz(u""), NetworkKey(u"Y")->Value(u"UserName")->data);
}

TEST_F(NetworkTest, NormalisingProviderStoresItsOwnForm) {
  // With this setting the provider upper-cases the server and drops the trailing backslash but
  // keeps the share's spelling. The session and the remembered entry must hold the same changed
  // form, so code that compares paths can't count on getting back what it passed.
  guest().settings.netNormalizeRemoteNames = true;
  ASSERT_EQ(0u, Add(u"Z:", u"\\\\yeltsrv\\Shared Folders\\", CONNECT_UPDATE_PROFILE));
  EXPECT_EQ(u"\\\\YELTSRV\\Shared Folders", ConnectedRemote(u'Z'));
  EXPECT_EQ(u"\\\\YELTSRV\\Shared Folders", RememberedRemote(u'Z'));
}

// ----- Cancelling and asking -----------------------------------------------------------------

TEST_F(NetworkTest, CancelOfWhatIsNoConnection) {
  win32emu::SeedConnection(u'Z', kRoot, true, false);
  // Z is remembered but not connected, C is a local drive, Q is unused, "Q" lacks its colon and
  // the last is a remote name without a connection. All get the same code, even with force set.
  for (const WCHAR* name : {u"Z:", u"C:", u"Q:", u"Q", u"\\\\yeltsrv\\Shared Folders"}) {
    SCOPED_TRACE(U8(name));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_CONNECTED), WNetCancelConnection2W(name, 0, TRUE));
  }
  EXPECT_EQ(kRoot, RememberedRemote(u'Z'));  // without the flag the remembered entry stays
  // With the flag, removing the remembered entry is enough for success, though no live connection
  // exists.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WNetCancelConnection2W(u"z:", CONNECT_UPDATE_PROFILE, FALSE));
  EXPECT_EQ(std::nullopt, RememberedRemote(u'Z'));
  EXPECT_NE(nullptr, guest().userHive.Walk(u"Network"));  // the parent key stays, as on Windows
}

// Lengths count characters, not bytes, and include the terminating null.
struct QueryCase {
  const char* name;
  const WCHAR* local;
  DWORD length;
  bool buffer;
  DWORD code;
  std::u16string remote;  // written on 0 and 1201
  DWORD lengthAfter;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// kRoot has 24 characters, so 25 fit exactly and 24 give 234 with the needed 25 written back.
// kMusic needs 31. Its short row answers 234 and not 1201, so the size is checked before the
// disconnected state is reported. A null buffer counts as too small whatever length is passed, and
// with the other codes the length stays as it was.
const QueryCase kQueries[] = {
    {"Connected", u"Z:", 260, true, 0, kRoot, 260},
    {"ConnectedLowerCase", u"z:", 260, true, 0, kRoot, 260},
    {"RememberedDisconnected", u"Y:", 260, true, 1201, kMusic, 260},
    {"NoConnection", u"X:", 260, true, 2250, u"", 260},
    {"LocalDrive", u"C:", 260, true, 2250, u"", 260},
    {"NotADevice", u"Z", 260, true, 1200, u"", 260},
    {"ExactLength", u"Z:", 25, true, 0, kRoot, 25},
    {"OneShort", u"Z:", 24, true, 234, u"", 25},
    {"OneShortWhileDisconnected", u"Y:", 30, true, 234, u"", 31},
    {"NoBuffer", u"Z:", 260, false, 234, u"", 25},
};

class GetConnection : public NetworkTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(GetConnection, NamesTheRemoteOrSaysWhyNot) {
  const QueryCase& c = GetParam();
  win32emu::SeedConnection(u'Z', kRoot, true, true);
  win32emu::SeedConnection(u'Y', kMusic, true, false);
  WCHAR buf[260];
  // The filler shows whether the call touched the buffer: where no remote is expected, the first
  // character must still be '#'.
  std::fill(std::begin(buf), std::end(buf), u'#');
  DWORD len = c.length;
  EXPECT_EQ(c.code, WNetGetConnectionW(c.local, c.buffer ? buf : nullptr, &len));
  EXPECT_EQ(c.lengthAfter, len);
  if (!c.remote.empty()) {
    EXPECT_EQ(c.remote, std::u16string(buf));
  } else {
    EXPECT_EQ(u'#', buf[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(All, GetConnection, testing::ValuesIn(kQueries), RowName<QueryCase>);

// ----- Enumerating remembered connections ----------------------------------------------------

TEST_F(NetworkTest, EnumerationListsRememberedEntriesOneByOneInsideTheBuffer) {
  win32emu::SeedConnection(u'Z', kRoot, true, true);
  win32emu::SeedConnection(u'Y', kMusic, true, false);
  win32emu::SeedConnection(u'X', kMusic, false, true);  // not remembered: not listed
  // These extras are entries lacking a remote or a local name. The last number is the place in the
  // listing: 0 puts the first before Z, and 2 puts the second between Z and Y.
  guest().settings.netEnumExtras = {{false, u"", true, kRoot, 0}, {true, u"YY:", false, u"", 2}};

  HANDLE h = nullptr;
  ASSERT_EQ(0u, WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr, &h));
  EXPECT_EQ(1, kit::LiveCount("WNetEnum"));
  struct Want {
    const char16_t* local;
    const char16_t* remote;
  };
  // Seeded entries come in the order of seeding, Z before Y, and not by letter.
  const Want kOrder[] = {{nullptr, kRoot.c_str()}, {u"Z:", kRoot.c_str()}, {u"YY:", nullptr},
                         {u"Y:", kMusic.c_str()}};
  // The buffer is read as NETRESOURCEW, so a plain byte array might not be aligned for its
  // pointers.
  alignas(NETRESOURCEW) BYTE buf[3000];
  for (const Want& want : kOrder) {
    // Both values are inputs and outputs, so they are set again before each read.
    DWORD count = 1;
    DWORD size = sizeof buf;
    ASSERT_EQ(0u, WNetEnumResourceW(h, &count, buf, &size));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(sizeof buf, size);
    const auto& e = *reinterpret_cast<NETRESOURCEW*>(buf);
    EXPECT_EQ(static_cast<DWORD>(RESOURCE_REMEMBERED), e.dwScope);
    EXPECT_EQ(static_cast<DWORD>(RESOURCETYPE_DISK), e.dwType);
    // The strings must lie behind the structure and end, null included, inside the caller's
    // buffer. The lower bound of one structure holds because one entry is asked for at a time.
    for (const WCHAR* s : {e.lpLocalName, e.lpRemoteName, e.lpProvider}) {
      if (s == nullptr) continue;
      EXPECT_GE(reinterpret_cast<const BYTE*>(s), buf + sizeof(NETRESOURCEW));
      EXPECT_LE(reinterpret_cast<const BYTE*>(s + std::char_traits<char16_t>::length(s) + 1),
                buf + sizeof buf);
    }
    // A missing name has to come back as a null pointer, not as an empty string.
    EXPECT_EQ(want.local == nullptr, e.lpLocalName == nullptr);
    if (want.local && e.lpLocalName) {
      EXPECT_EQ(std::u16string(want.local), e.lpLocalName);
    }
    EXPECT_EQ(want.remote == nullptr, e.lpRemoteName == nullptr);
    if (want.remote && e.lpRemoteName) {
      EXPECT_EQ(std::u16string(want.remote), e.lpRemoteName);
    }
  }
  DWORD count = 1;
  DWORD size = sizeof buf;
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), WNetEnumResourceW(h, &count, buf, &size));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0u, WNetCloseEnum(h));
  EXPECT_EQ(0, kit::LiveCount("WNetEnum"));
  // A closed handle is refused by a second close and by a read alike.
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), WNetCloseEnum(h));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), WNetEnumResourceW(h, &count, buf, &size));
}

TEST_F(NetworkTest, EnumerationBufferTooSmallSaysHowMuchIsNeeded) {
  win32emu::SeedConnection(u'Z', kRoot, true, false);
  win32emu::SeedConnection(u'Y', kMusic, true, false);
  HANDLE h = nullptr;
  ASSERT_EQ(0u, WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr, &h));
  // The strings take 2 * 48 = 96 bytes after the structure: "Z:" is 3 characters with its null,
  // the root 25 and the provider name 20.
  const DWORD needed = sizeof(NETRESOURCEW) + 2 * (3 + 25 + 20);  // "Z:", root, provider
  alignas(NETRESOURCEW) BYTE buf[3000];
  DWORD count = 1;
  DWORD size = needed - 1;
  EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), WNetEnumResourceW(h, &count, buf, &size));
  EXPECT_EQ(needed, size);
  size = needed;
  // Z is returned here, so the read that failed for lack of room did not move the enumeration on.
  ASSERT_EQ(0u, WNetEnumResourceW(h, &count, buf, &size));
  EXPECT_EQ(u"Z:", std::u16string(reinterpret_cast<NETRESOURCEW*>(buf)->lpLocalName));

  // Asking for every entry left gives as many as the buffer holds.
  win32emu::SeedConnection(u'X', kMusic, true, false);
  HANDLE all = nullptr;
  ASSERT_EQ(0u, WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_ANY, 0, nullptr, &all));
  // This count means as many entries as fit; the call replaces it with the number delivered.
  count = 0xFFFFFFFF;
  size = sizeof buf;
  ASSERT_EQ(0u, WNetEnumResourceW(all, &count, buf, &size));
  EXPECT_EQ(3u, count);
  // The structures stand side by side at the start of the buffer, so the third entry can be
  // reached by index.
  EXPECT_EQ(u"X:", std::u16string(reinterpret_cast<NETRESOURCEW*>(buf)[2].lpLocalName));
  WNetCloseEnum(all);
  WNetCloseEnum(h);
}

TEST_F(NetworkTest, EnumerationCanAnswerNoEntryWithoutAnError) {
  win32emu::SeedConnection(u'Z', kRoot, true, false);
  // Makes the first read succeed with a count of 0. A caller must not take that for the end of the
  // list, which is ERROR_NO_MORE_ITEMS.
  guest().settings.netZeroCountRead = 1;
  HANDLE h = nullptr;
  ASSERT_EQ(0u, WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr, &h));
  alignas(NETRESOURCEW) BYTE buf[3000];
  DWORD count = 1;
  DWORD size = sizeof buf;
  EXPECT_EQ(0u, WNetEnumResourceW(h, &count, buf, &size));
  EXPECT_EQ(0u, count);
  // The call before wrote 0 here, so the request for one entry has to be made again.
  count = 1;
  EXPECT_EQ(0u, WNetEnumResourceW(h, &count, buf, &size));  // the entry is still there
  EXPECT_EQ(1u, count);
  WNetCloseEnum(h);
}

TEST_F(NetworkTest, ConnectedScopeListsTheSession) {
  win32emu::SeedConnection(u'Z', kRoot, true, false);
  win32emu::SeedConnection(u'X', kMusic, false, true);
  HANDLE h = nullptr;
  ASSERT_EQ(0u, WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &h));
  alignas(NETRESOURCEW) BYTE buf[3000];
  // Room for eight is offered, yet one entry comes back: Z is remembered but has no connection in
  // this session.
  DWORD count = 8;
  DWORD size = sizeof buf;
  ASSERT_EQ(0u, WNetEnumResourceW(h, &count, buf, &size));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(u"X:", std::u16string(reinterpret_cast<NETRESOURCEW*>(buf)->lpLocalName));
  WNetCloseEnum(h);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
            WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, nullptr, &h));
}

// ----- Extended error, drives, upper-casing --------------------------------------------------

TEST_F(NetworkTest, ExtendedErrorFollowsA1208AndIsCutWithItsNul) {
  guest().settings.netExtendedCode = 1326;
  guest().settings.netExtendedText = u"logon failure";
  {
    // The inner block ends the fault before the details are read.
    kit::ScopedFault fault{"WNetAddConnection2W", ERROR_EXTENDED_ERROR};
    ASSERT_EQ(static_cast<DWORD>(ERROR_EXTENDED_ERROR), Add(u"Z:", kRoot.c_str(), 0));
  }
  DWORD code = 0;
  // Six characters hold "logon" and its null, so "logon failure" is cut to five letters and the
  // call still succeeds.
  WCHAR text[6];
  WCHAR provider[300];
  std::fill(std::begin(text), std::end(text), u'#');
  ASSERT_EQ(0u, WNetGetLastErrorW(&code, text, 6, provider, 300));
  EXPECT_EQ(1326u, code);
  EXPECT_EQ(u"logon", std::u16string(text));
  EXPECT_EQ(u"Yelt Shared Folders", std::u16string(provider));
  // With room for one character, just the terminating null is written.
  WCHAR one[1] = {u'#'};
  ASSERT_EQ(0u, WNetGetLastErrorW(&code, one, 1, provider, 300));
  EXPECT_EQ(0, one[0]);

  kit::ScopedFault fault{"WNetGetLastErrorW", ERROR_NO_NETWORK};
  // A marker value: a failing call must leave the caller's code as it was.
  code = 7;
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_NETWORK), WNetGetLastErrorW(&code, text, 6, provider, 300));
  EXPECT_EQ(7u, code);
}

TEST_F(NetworkTest, LogicalDrivesAreLocalAndConnectedLetters) {
  guest().settings.localDrives = (1u << 2) | (1u << 3);
  win32emu::SeedConnection(u'Z', kRoot, true, true);
  win32emu::SeedConnection(u'Y', kMusic, true, false);
  win32emu::SeedConnection(u'X', kMusic, false, true);
  // Bit 0 stands for A, so C is 2, D is 3, X is 23 and Z is 25. Y is remembered but disconnected,
  // so bit 24 stays clear.
  EXPECT_EQ((1u << 2) | (1u << 3) | (1u << 25) | (1u << 23), GetLogicalDrives());
  kit::ScopedFault fault{"GetLogicalDrives", ERROR_ACCESS_DENIED};
  // Zero is also this function's failure answer, so the reason has to be read from GetLastError.
  EXPECT_EQ(0u, GetLogicalDrives());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(NetworkTest, UpperCasingCoversExactlyTheCount) {
  struct Case {
    std::u16string in;
    DWORD count;
    std::u16string out;
  };
  // The second row has characters just outside a to z, which must not change. In the third, U+00FF
  // and U+00B5 map to U+0178 and U+039C, outside Latin-1, while U+00DF and U+00F7 stay.
  // Subtracting 0x20 from all of them would go wrong on those four.
  const Case kCases[] = {
      {u"zz", 1, u"Zz"},
      {u"az09[`{", 7, u"AZ09[`{"},
      {u"\u00e4\u00f6\u00fc\u00ff\u00df\u00b5\u00f7", 7, u"\u00c4\u00d6\u00dc\u0178\u00df\u039c\u00f7"},
      {u"y", 0, u"y"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(U8(c.in));
    // The call changes the text in place, so it works on a copy of the const row.
    std::u16string text = c.in;
    EXPECT_EQ(c.count, CharUpperBuffW(text.data(), c.count));
    EXPECT_EQ(c.out, text);
  }
  EXPECT_EQ(0u, CharUpperBuffW(nullptr, 0));
  // Under this fault the call answers 0 and leaves the text alone. A count of 0 gives the same
  // answer without a failure.
  kit::ScopedFault fault{"CharUpperBuffW", 0};
  std::u16string text = u"z";
  EXPECT_EQ(0u, CharUpperBuffW(text.data(), 1));
  EXPECT_EQ(u"z", text);
}

// ----- Sessions --------------------------------------------------------------------------------

TEST_F(NetworkTest, LogOffKeepsOnlyRememberedConnectionsAndLogOnRestoresThem) {
  // Z is connected and remembered, Y is connected for this session, and X is remembered without
  // having been connected.
  ASSERT_EQ(0u, Add(u"Z:", kRoot.c_str(), CONNECT_UPDATE_PROFILE));
  ASSERT_EQ(0u, Add(u"Y:", kMusic.c_str(), 0));
  win32emu::SeedConnection(u'X', kMusic, true, false);

  win32emu::LogOffNetwork();
  // The path is still given with the error, since it comes from the remembered entry.
  EXPECT_EQ(std::make_pair(static_cast<DWORD>(ERROR_CONNECTION_UNAVAIL), kRoot), Query(u"Z:"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_CONNECTED), Query(u"Y:").first);
  EXPECT_EQ(1u << 2, GetLogicalDrives());

  // A logon while the redirector is stopped leaves Z disconnected but keeps its entry, which is
  // why the second logon can restore it.
  guest().settings.redirectorRunning = false;
  win32emu::LogOnNetwork();
  EXPECT_EQ(static_cast<DWORD>(ERROR_CONNECTION_UNAVAIL), Query(u"Z:").first);

  guest().settings.redirectorRunning = true;
  win32emu::LogOnNetwork();
  EXPECT_EQ(std::make_pair(static_cast<DWORD>(ERROR_SUCCESS), kRoot), Query(u"Z:"));
  // Logon connects remembered letters whether or not they were connected before: X had no
  // connection in the earlier session.
  EXPECT_EQ(std::make_pair(static_cast<DWORD>(ERROR_SUCCESS), kMusic), Query(u"X:"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_CONNECTED), Query(u"Y:").first);
}

TEST_F(NetworkTest, EveryCallAnswersAnArmedFault) {
  win32emu::SeedConnection(u'Z', kRoot, true, true);
  const DWORD kCode = 1222;
  alignas(NETRESOURCEW) BYTE buf[3000];
  DWORD count = 1;
  DWORD size = sizeof buf;
  HANDLE h = nullptr;
  WCHAR name[260];
  DWORD len = 260;
  DWORD ext = 0;
  struct Call {
    const char* name;
    std::function<DWORD()> run;
  };
  // WNetEnumResourceW runs with a null handle, since the faulted open supplies none. It must still
  // answer the armed code, so the fault comes before the handle check.
  const Call kCalls[] = {
      {"WNetOpenEnumW", [&] { return WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr, &h); }},
      {"WNetAddConnection2W", [&] { return Add(u"Y:", kRoot.c_str(), 1); }},
      {"WNetCancelConnection2W", [&] { return WNetCancelConnection2W(u"Z:", 1, FALSE); }},
      {"WNetGetConnectionW", [&] { return WNetGetConnectionW(u"Z:", name, &len); }},
      {"WNetGetLastErrorW", [&] { return WNetGetLastErrorW(&ext, name, 260, name, 260); }},
      {"WNetEnumResourceW", [&] { return WNetEnumResourceW(h, &count, buf, &size); }},
  };
  for (const Call& c : kCalls) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so one call is armed at a time.
    kit::ScopedFault fault{c.name, kCode};
    EXPECT_EQ(kCode, c.run());
    EXPECT_EQ(std::to_string(kCode), Calls(c.name).back().result);
  }
  // The faulted calls changed nothing: no handle was written, Z was not cancelled and Y was not
  // connected.
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(kRoot, ConnectedRemote(u'Z'));
  EXPECT_EQ(std::nullopt, ConnectedRemote(u'Y'));

  // The close needs a real handle, and the open can supply one now that its own fault has ended.
  ASSERT_EQ(0u, WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr, &h));
  kit::ScopedFault fault{"WNetCloseEnum", kCode};
  EXPECT_EQ(kCode, WNetCloseEnum(h));  // answers the fault, and the handle is gone all the same
  EXPECT_EQ(0, kit::LiveCount("WNetEnum"));
}

}  // namespace
