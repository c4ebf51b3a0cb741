// The emulated registry as the plugin relies on it: the size protocol of value reads,
// access masks, case rules, one HKEY_CURRENT_USER per account, and the trace/fault/leak
// machinery the other tests lean on.
#include <pthread.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "guestTest.h"
#include "winOwners.h"
#include "win32emu/windows.h"

namespace {

using win32emu::RegKey;
using win32emu::RegValue;

constexpr char16_t kTestKey[] = u"Software\\Test";
// Fills buffers before a call, so a byte that still reads kPoison afterwards shows the call left
// it alone.
constexpr uint8_t kPoison = 0xAB;
constexpr LONG kErrorKeyDeleted = 1018;

// Splits UTF-16 text into the little-endian bytes a registry value stores: u"abc" with the NUL
// becomes 61 00 62 00 63 00 00 00, 8 bytes, and 6 without it. The split is done by hand so tests
// can also build unterminated data.
std::vector<uint8_t> Bytes(std::u16string_view text, bool withNul) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (withNul) out.insert(out.end(), {0, 0});
  return out;
}

class RegistryTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // Passing true makes Walk create the missing keys, so Open and the lookups without that flag
    // find the test key from the start.
    guest().CurrentUserHive().Walk(kTestKey, true);
  }
  // Seeds a value straight into the current user's hive, bypassing the calls under test.
  void Seed(std::u16string_view name, DWORD type, std::vector<uint8_t> data) {
    guest().CurrentUserHive().Walk(kTestKey, true)->SetValue(name, type, std::move(data));
  }
  // Hands back an owner that closes the key when it goes out of scope. The check is an EXPECT
  // because ASSERT macros cannot be used in a function that returns a value. After a failed open
  // the test therefore carries on, with the failure already recorded.
  UniqueHkey Open(REGSAM access, HKEY root = HKEY_CURRENT_USER, const char16_t* sub = kTestKey) {
    UniqueHkey key;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root, sub, 0, access, key.Put()));
    return key;
  }
  // The text of a string value read through the calls under test; "<rc>" on failure.
  static std::u16string ReadText(HKEY root, const char16_t* sub, const char16_t* name) {
    UniqueHkey key;
    if (LONG e = RegOpenKeyExW(root, sub, 0, KEY_QUERY_VALUE, key.Put()); e != ERROR_SUCCESS) {
      return u"<" + U16(std::to_string(e)) + u">";
    }
    WCHAR buf[128] = {};
    // The buffer starts zeroed and its last WCHAR is withheld from the call: 254 of 256 bytes are
    // offered. Stored text that lacks a NUL still ends in one here, so returning buf as a string
    // cannot run past the array. A longer value comes back as "<234>", the number of
    // ERROR_MORE_DATA.
    DWORD cb = sizeof buf - sizeof(WCHAR);
    if (LONG e = RegQueryValueExW(key.Get(), name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &cb);
        e != ERROR_SUCCESS) {
      return u"<" + U16(std::to_string(e)) + u">";
    }
    return buf;
  }
};

// ----- The size protocol of RegQueryValueExW -------------------------------------------------
struct SizeCase {
  const char* name;
  DWORD type;
  std::vector<uint8_t> stored;
  bool withBuffer;  // false: size query (null data)
  DWORD cb;         // buffer size given
  LONG rc;
  // The stored size in bytes, reported on success and on ERROR_MORE_DATA alike. A NUL that the
  // call adds itself is not counted.
  DWORD cbOut;
  // Holds exactly cb bytes, since the test appends the guard bytes before comparing. It is empty
  // for size queries, where no buffer is checked.
  std::vector<uint8_t> buffer;  // the whole buffer afterwards (kPoison where untouched)
};
// GoogleTest finds this overload by argument lookup and prints the row's name on failure. Without
// it the struct would be dumped as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// Takes the vector by value, so the shared constants below stay unchanged. Then({}, 7) is seven
// untouched bytes, and Then(kAbc, 4) is the value followed by four untouched ones.
std::vector<uint8_t> Then(std::vector<uint8_t> v, size_t poisonCount) {
  v.insert(v.end(), poisonCount, kPoison);
  return v;
}

// These constants must stay above kSizeCases: objects in one source file are initialized in order
// of definition, and the table copies them while it is being built.
const std::vector<uint8_t> kAbc = Bytes(u"abc", true);        // 8 bytes with the NUL
const std::vector<uint8_t> kAbcBare = Bytes(u"abc", false);   // 6 bytes, no terminator
const std::vector<uint8_t> kOdd = {'a', 0, 'b', 0, 'c'};       // 5 bytes

// A string type gets a NUL only when a whole WCHAR fits after the data. Six stored bytes in a
// buffer of 8 gain two zeros, while in a buffer of 7 the last byte stays untouched. An odd length
// is padded first: 5 bytes become 6 with one zero, then two more form the NUL, which fills 8.
// REG_BINARY gets neither, and a buffer that is too short is not written at all.
const SizeCase kSizeCases[] = {
    {"SizeQuery", REG_SZ, kAbc, false, 0, ERROR_SUCCESS, 8, {}},
    {"SizeQueryIgnoresGivenCount", REG_SZ, kAbc, false, 2, ERROR_SUCCESS, 8, {}},
    {"OneShort", REG_SZ, kAbc, true, 7, ERROR_MORE_DATA, 8, Then({}, 7)},
    {"ZeroBuffer", REG_BINARY, {1, 2, 3}, true, 0, ERROR_MORE_DATA, 3, {}},
    {"Exact", REG_SZ, kAbc, true, 8, ERROR_SUCCESS, 8, kAbc},
    {"Larger", REG_SZ, kAbc, true, 12, ERROR_SUCCESS, 8, Then(kAbc, 4)},
    {"UnterminatedGetsNulWhenRoom", REG_SZ, kAbcBare, true, 8, ERROR_SUCCESS, 6, kAbc},
    {"UnterminatedExactStaysBare", REG_SZ, kAbcBare, true, 6, ERROR_SUCCESS, 6, kAbcBare},
    {"UnterminatedOneOverStaysBare", REG_EXPAND_SZ, kAbcBare, true, 7, ERROR_SUCCESS, 6, Then(kAbcBare, 1)},
    {"OddStringPaddedAndTerminated", REG_SZ, kOdd, true, 8, ERROR_SUCCESS, 5, {'a', 0, 'b', 0, 'c', 0, 0, 0}},
    {"OddBinaryUntouchedAfter", REG_BINARY, kOdd, true, 8, ERROR_SUCCESS, 5, Then(kOdd, 3)},
    {"EmptyStringGetsNul", REG_SZ, {}, true, 4, ERROR_SUCCESS, 0, {0, 0, kPoison, kPoison}},
    {"DwordShort", REG_DWORD, {1, 0, 0, 0}, true, 2, ERROR_MORE_DATA, 4, Then({}, 2)},
};

class QuerySize : public RegistryTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(QuerySize, FollowsTheSizeProtocol) {
  const SizeCase& c = GetParam();
  Seed(u"v", c.type, c.stored);
  auto key = Open(KEY_QUERY_VALUE);
  // The extra bytes also keep buf.data() non-null when cb is 0. The ZeroBuffer row relies on that,
  // because a null pointer would turn it into a size query that succeeds.
  std::vector<uint8_t> buf(c.cb + 4, kPoison);  // four guard bytes catch writes past cb
  DWORD cb = c.cb;
  // Starts at a type no row uses, so the check below proves that the call reports the type even
  // when it answers ERROR_MORE_DATA.
  DWORD type = 99;
  LONG rc = RegQueryValueExW(key.Get(), u"v", nullptr, &type, c.withBuffer ? buf.data() : nullptr, &cb);
  EXPECT_EQ(c.rc, rc);
  EXPECT_EQ(c.cbOut, cb);
  EXPECT_EQ(c.type, type);
  if (c.withBuffer) {
    // Compares the whole allocation at once: the data, the unused tail up to cb, and the guard
    // bytes after it.
    EXPECT_EQ(Then(c.buffer, 4), buf);
  }
}

// The lambda names each test after its row. GoogleTest needs these names to be unique and made of
// letters, digits and underscores, so a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(All, QuerySize, testing::ValuesIn(kSizeCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RegistryTest, QueryErrorsAndTheDefaultValue) {
  auto key = Open(KEY_QUERY_VALUE);
  DWORD cb = 77, type = 77;
  BYTE buf[4];
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key.Get(), u"missing", nullptr, &type, buf, &cb));
  EXPECT_EQ(77u, cb) << "a missing value leaves the count alone";
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, nullptr, &cb))
      << "an unset default value is missing, not empty";
  // Data without a count is a caller error. The value "x" does not exist either, so this also
  // fixes the order of the checks: the parameters are judged before the name is looked up.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key.Get(), u"x", nullptr, nullptr, buf, nullptr));

  // Null and "" both name the default value; an empty REG_SZ is two bytes.
  UniqueHkey w;
  // The first handle may only query, so writing needs a second one. Both refer to the same key,
  // and what is written through w is seen through key straight away.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_SET_VALUE, w.Put()));
  const WCHAR empty[] = u"";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(w.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), 2));
  cb = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.Get(), u"", nullptr, &type, nullptr, &cb));
  EXPECT_EQ(2u, cb);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(w.Get(), u""));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, nullptr, &cb));
  // The value was set with a null name and deleted with "", so a second delete through null finds
  // nothing left.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(w.Get(), nullptr));
}

// Values hold raw bytes of any type and length, exactly as written.
TEST_F(RegistryTest, SetStoresRawBytes) {
  auto key = Open(KEY_SET_VALUE);
  const BYTE odd[] = {1, 2, 3};
  // Three bytes are not valid UTF-16 text, yet a REG_SZ write must store them without padding or a
  // terminator. Any repair belongs to the read side, as the size table shows.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), u"odd", 0, REG_SZ, odd, 3));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), u"none", 0, 1234, nullptr, 0));
  // Null data is accepted with a length of 0, as in the line above, but refused when the length
  // claims there are bytes to read.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(key.Get(), u"bad", 0, REG_BINARY, nullptr, 4));
  // Looks into the hive directly, because RegQueryValueExW could pad and terminate the data and so
  // hide what was really stored.
  RegValue* v = guest().CurrentUserHive().Walk(kTestKey)->Value(u"odd");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), v->data);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), v->type);
  v = guest().CurrentUserHive().Walk(kTestKey)->Value(u"none");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(1234u, v->type);
  EXPECT_TRUE(v->data.empty());
}

// Another process may change a value between the size query and the data query.
TEST_F(RegistryTest, ValueThatGrowsBetweenQueriesGivesMoreData) {
  // The text is 5 characters, so 12 bytes with its NUL. The replacement written by the hook has 12
  // characters and takes 26 bytes.
  Seed(u"", REG_SZ, Bytes(u"\\\\h\\s", true));
  auto key = Open(KEY_QUERY_VALUE);
  DWORD cb = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, nullptr, &cb));
  ASSERT_EQ(12u, cb);
  // The hook runs inside RegQueryValueExW before the value is read, standing in for the other
  // process. It is installed after the size query, since otherwise that first call would already
  // report 26. A null value name reaches it as "".
  guest().beforeQueryValue = [&](std::u16string_view name) {
    EXPECT_EQ(u"", name);
    guest().CurrentUserHive().Walk(kTestKey)->SetValue(u"", REG_SZ, Bytes(u"\\\\host\\share", true));
  };
  // Sized from the answer that is now out of date. The second call must report the new size and
  // leave these 12 bytes alone, not deliver a truncated string.
  std::vector<uint8_t> buf(cb, kPoison);
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, buf.data(), &cb));
  EXPECT_EQ(26u, cb);
  EXPECT_EQ(std::vector<uint8_t>(12, kPoison), buf);
}

// ----- Access masks ---------------------------------------------------------------------------
enum class Op { Query, Set, DeleteValue, EnumKeys, EnumValues, CreateSubkey };

struct AccessCase {
  const char* name;
  REGSAM access;
  Op op;
  LONG rc;
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

// Rights are fixed when the handle is opened, and each operation needs its own. KEY_READ covers
// querying and enumerating, KEY_WRITE covers setting values and creating subkeys. Deleting a value
// counts as setting, and enumerating values counts as querying. The last row adds a registry view
// flag, which must not disturb the rights beside it.
const AccessCase kAccessCases[] = {
    {"QueryThroughQuery", KEY_QUERY_VALUE, Op::Query, ERROR_SUCCESS},
    {"QueryThroughSet", KEY_SET_VALUE, Op::Query, ERROR_ACCESS_DENIED},
    {"SetThroughQuery", KEY_QUERY_VALUE, Op::Set, ERROR_ACCESS_DENIED},
    {"SetThroughSet", KEY_SET_VALUE, Op::Set, ERROR_SUCCESS},
    {"SetThroughRead", KEY_READ, Op::Set, ERROR_ACCESS_DENIED},
    {"SetThroughWrite", KEY_WRITE, Op::Set, ERROR_SUCCESS},
    {"QueryThroughBoth", KEY_QUERY_VALUE | KEY_SET_VALUE, Op::Query, ERROR_SUCCESS},
    {"DeleteThroughQuery", KEY_QUERY_VALUE, Op::DeleteValue, ERROR_ACCESS_DENIED},
    {"DeleteThroughSet", KEY_SET_VALUE, Op::DeleteValue, ERROR_SUCCESS},
    {"EnumKeysThroughQuery", KEY_QUERY_VALUE, Op::EnumKeys, ERROR_ACCESS_DENIED},
    {"EnumKeysThroughRead", KEY_READ, Op::EnumKeys, ERROR_SUCCESS},
    {"EnumValuesThroughSet", KEY_SET_VALUE, Op::EnumValues, ERROR_ACCESS_DENIED},
    {"CreateThroughQuery", KEY_QUERY_VALUE, Op::CreateSubkey, ERROR_ACCESS_DENIED},
    {"CreateThroughWrite", KEY_WRITE, Op::CreateSubkey, ERROR_SUCCESS},
    {"QueryThroughAll", KEY_ALL_ACCESS | KEY_WOW64_64KEY, Op::Query, ERROR_SUCCESS},
};

class AccessMask : public RegistryTest, public testing::WithParamInterface<AccessCase> {};

TEST_P(AccessMask, IsEnforcedPerHandle) {
  const AccessCase& c = GetParam();
  Seed(u"v", REG_DWORD, {1, 0, 0, 0});
  // The value and the subkey both exist beforehand, so an operation that is allowed has something
  // to work on and a refusal can only come from the mask.
  guest().CurrentUserHive().Walk(kTestKey)->ChildOrAdd(u"Sub");
  auto key = Open(c.access);
  DWORD cb = 4, data = 0, cch = 16;
  WCHAR name[16];
  const DWORD one = 1;
  UniqueHkey sub;
  // A result that no row expects, so an Op added without a case in the switch fails the check
  // below.
  LONG rc = -1;
  switch (c.op) {
    case Op::Query: rc = RegQueryValueExW(key.Get(), u"v", nullptr, nullptr, reinterpret_cast<LPBYTE>(&data), &cb); break;
    case Op::Set: rc = RegSetValueExW(key.Get(), u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4); break;
    case Op::DeleteValue: rc = RegDeleteValueW(key.Get(), u"v"); break;
    case Op::EnumKeys: rc = RegEnumKeyExW(key.Get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr); break;
    case Op::EnumValues: rc = RegEnumValueW(key.Get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr); break;
    case Op::CreateSubkey:
      rc = RegCreateKeyExW(key.Get(), u"New", 0, nullptr, 0, KEY_READ, nullptr, sub.Put(), nullptr);
      break;
  }
  EXPECT_EQ(c.rc, rc);
  // The three reading operations have nothing to undo. After a refused change the seeded value
  // must still be there and the new subkey must not.
  if (c.rc != ERROR_SUCCESS && c.op != Op::Query && c.op != Op::EnumKeys && c.op != Op::EnumValues) {
    RegKey* k = guest().CurrentUserHive().Walk(kTestKey);
    EXPECT_NE(k->Value(u"v"), nullptr) << "a refused change changes nothing";
    EXPECT_EQ(k->Child(u"New"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(All, AccessMask, testing::ValuesIn(kAccessCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ----- Keys -------------------------------------------------------------------------------------
TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  UniqueHkey key;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orlavi, Inc.\\NeedReboot", 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, key.Put(), &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  const WCHAR text[] = u"vevari";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), u"Components", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
  const WCHAR other[] = u"other";
  // Writes the same value under another spelling. It must replace the data in place, which is
  // checked below by there being one value, still spelled the first way.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), u"COMPONENTS", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other));

  EXPECT_EQ(u"other", ReadText(HKEY_LOCAL_MACHINE, u"software\\ORLAVI, INC.\\needreboot", u"components"));
  UniqueHkey again;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\orlavi, inc.", 0, nullptr, 0, KEY_READ,
                                           nullptr, again.Put(), &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);

  WCHAR name[64];
  // On input the count includes room for the NUL, on output it does not: 64 goes in and 10 comes
  // back for "NeedReboot".
  DWORD cch = 64;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(again.Get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(u"NeedReboot", std::u16string(name));
  EXPECT_EQ(10u, cch);
  RegKey* k = guest().hklm.Walk(u"SOFTWARE\\Orlavi, Inc.\\NeedReboot");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(1u, k->values.size());
  EXPECT_EQ(u"Components", k->values[0].name) << "a value keeps the spelling it was made with";
}

TEST_F(RegistryTest, OpenCreateAndDeleteKeys) {
  // A non-null starting value makes it visible that a failed open sets the out-parameter to null.
  HKEY poisoned = reinterpret_cast<HKEY>(uintptr_t{0x1234});
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &poisoned));
  EXPECT_EQ(nullptr, poisoned);
  EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExW(HKEY_CURRENT_USER, u"\\Lead", 0, nullptr, 0, KEY_READ, nullptr, &poisoned, nullptr));

  UniqueHkey deep;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, deep.Put(), nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B")) << "a key with subkeys stays";
  // The delete succeeds although `deep` still has this key open. The handle outlives the key, and
  // later calls through it answer kErrorKeyDeleted.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CURRENT_USER, u"software\\a\\b\\c"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B\\C"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u""));
  DWORD cb = 0;
  EXPECT_EQ(kErrorKeyDeleted, RegQueryValueExW(deep.Get(), u"x", nullptr, nullptr, nullptr, &cb))
      << "a handle to a deleted key";

  // A predefined key with no subkey answers itself.
  HKEY self = nullptr;
  // No new handle is made here, so self needs no close and the live count below stays at 1. That
  // one is `deep`, which counts until it is closed even though its key is gone.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &self));
  EXPECT_EQ(HKEY_LOCAL_MACHINE, self);
  EXPECT_EQ(1, kit::LiveCount("HKEY")) << "only `deep` is open";
}

// Windows' limits: a key name of at most 255 characters, at most 512 levels below a hive's
// root (the account's SID under HKEY_USERS names the hive and is no level). Past them both
// calls answer ERROR_INVALID_PARAMETER with the out-parameter null, and nothing is created.
TEST_F(RegistryTest, KeysPastWindowsLimitsAreRefused) {
  // Builds a path of n levels: the first name plus n - 1 times "\d". levels(3) is "Software\d\d".
  auto levels = [](size_t n, std::u16string_view first = u"Software") {
    std::u16string path(first);
    for (size_t i = 1; i < n; ++i) path += u"\\d";
    return path;
  };
  const std::u16string userRoot = guest().settings.userSid + u"\\";
  struct Case {
    const char* name;
    HKEY root;
    std::u16string sub;
    LONG create;
    LONG open;  // after the create
  };
  // The rows at depth 513 start from names of their own, so the levels made by the 512 rows cannot
  // help them. Opening such a path finds nothing because the refused create made nothing, while a
  // name of 256 characters is refused by the open itself. HKEY_CLASSES_ROOT lies two levels down,
  // at Software\Classes, so 511 more levels already make 513.
  const Case cases[] = {
      {"NameOf255", HKEY_CURRENT_USER, u"Software\\" + std::u16string(255, u'n'), ERROR_SUCCESS, ERROR_SUCCESS},
      {"NameOf256", HKEY_CURRENT_USER, u"Software\\" + std::u16string(256, u'n'), ERROR_INVALID_PARAMETER,
       ERROR_INVALID_PARAMETER},
      {"NameOf256First", HKEY_CURRENT_USER, std::u16string(256, u'n') + u"\\x", ERROR_INVALID_PARAMETER,
       ERROR_INVALID_PARAMETER},
      {"Depth512", HKEY_CURRENT_USER, levels(512), ERROR_SUCCESS, ERROR_SUCCESS},
      {"Depth513", HKEY_CURRENT_USER, levels(513, u"Deep"), ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND},
      {"Depth512BelowTheSid", HKEY_USERS, userRoot + levels(512, u"Sid"), ERROR_SUCCESS, ERROR_SUCCESS},
      {"Depth513BelowTheSid", HKEY_USERS, userRoot + levels(513, u"Sid2"), ERROR_INVALID_PARAMETER,
       ERROR_FILE_NOT_FOUND},
      {"Depth513OfClasses", HKEY_CLASSES_ROOT, levels(511, u"Cls"), ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY poisoned = reinterpret_cast<HKEY>(uintptr_t{0x1234});
    EXPECT_EQ(c.create, RegCreateKeyExW(c.root, c.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &poisoned,
                                        nullptr));
    if (c.create == ERROR_SUCCESS) {
      RegCloseKey(poisoned);
    } else {
      EXPECT_EQ(nullptr, poisoned);
    }
    UniqueHkey opened;
    EXPECT_EQ(c.open, RegOpenKeyExW(c.root, c.sub.c_str(), 0, KEY_READ, opened.Put()));
  }
  EXPECT_EQ(nullptr, guest().CurrentUserHive().Walk(u"Deep")) << "a refused key makes no parent";
  // One level more below an open key at the limit.
  UniqueHkey last;
  // Depth is counted from the hive's root and not from the handle passed in, so even a one-letter
  // name is refused below a key at level 512.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, levels(512).c_str(), 0, KEY_ALL_ACCESS, last.Put()));
  UniqueHkey below;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(last.Get(), u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                     below.Put(), nullptr));
}

// A tree of any depth, made through the tree itself, goes without using the stack: removing
// it, and a reset, run on a thread with a small stack of its own.
TEST_F(RegistryTest, DeepTreeIsTornDownWithoutRecursion) {
  // Far beyond the 512 levels the API allows. That is possible because ChildOrAdd works on the
  // tree directly and does not apply the limit.
  constexpr int kDepth = 20000;
  RegKey* k = guest().CurrentUserHive().Walk(u"Software\\Deep", true);
  for (int i = 0; i < kDepth; ++i) k = k->ChildOrAdd(u"d");
  // A second tree is needed because the first is gone once RemoveChild has run. This one is left
  // for ResetGuest to take down.
  k = guest().CurrentUserHive().Walk(u"Software\\Again", true);
  for (int i = 0; i < kDepth; ++i) k = k->ChildOrAdd(u"d");
  // Captures nothing, so it converts to the plain function pointer pthread_create takes. That is
  // why the root path arrives through the void pointer and the guest through TheGuest().
  auto tearDown = [](void* root) -> void* {
    win32emu::TheGuest().CurrentUserHive().Walk(u"Software")->RemoveChild(u"deep");
    win32emu::ResetGuest(*static_cast<std::string*>(root));
    return nullptr;
  };
  std::string root = fsRoot();
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_attr_init(&attr));
  // 256 KiB spread over 20000 levels is about 13 bytes a level, less than a stack frame needs, so
  // a teardown that recursed once per level would crash here. The size must be set before the
  // thread is created.
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 256 * 1024));
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(&thread, &attr, tearDown, &root));
  // The thread uses the local `root` and replaces the guest's state, so it has to finish before
  // this function reads either again.
  ASSERT_EQ(0, pthread_join(thread, nullptr));
  pthread_attr_destroy(&attr);
  EXPECT_EQ(nullptr, guest().CurrentUserHive().Walk(u"Software\\Again"));
}

TEST_F(RegistryTest, EnumeratesInOrderWithSizes) {
  Seed(u"First", REG_SZ, Bytes(u"1", true));
  Seed(u"Second", REG_BINARY, {9, 8, 7});
  auto key = Open(KEY_READ);
  WCHAR name[8];
  DWORD cch = 8, type = 0, cb = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key.Get(), 1, name, &cch, nullptr, &type, nullptr, &cb));
  EXPECT_EQ(u"Second", std::u16string(name));
  EXPECT_EQ(6u, cch);
  EXPECT_EQ(3u, cb);
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
  BYTE data[2];
  // Each call overwrites both counts with what it found, so they are set again before the next
  // one.
  cch = 8;
  cb = sizeof data;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key.Get(), 1, name, &cch, nullptr, nullptr, data, &cb));
  EXPECT_EQ(3u, cb);
  cch = 6;  // "Second" needs 7 with its NUL
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key.Get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr));
  cch = 8;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key.Get(), 2, name, &cch, nullptr, nullptr, nullptr, nullptr));
  cch = 8;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key.Get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
}

// Values are found through an index by folded name beside their order: a delete, a rewrite
// in another spelling and a copy of the key must all keep the two in step.
TEST_F(RegistryTest, ValuesKeepTheirOrderThroughDeletesRewritesAndCopies) {
  auto key = Open(KEY_ALL_ACCESS);
  auto set = [&](const char16_t* name, DWORD data) {
    return RegSetValueExW(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  };
  // Joins the values in enumeration order as "name=data " and stops at the first call that does
  // not succeed, normally ERROR_NO_MORE_ITEMS. The counts are declared inside the loop so every
  // call starts with the full sizes.
  auto listed = [&](HKEY h) {
    std::u16string all;
    WCHAR name[16];
    for (DWORD i = 0;; ++i) {
      DWORD cch = 16, data = 0, cb = sizeof data;
      if (RegEnumValueW(h, i, name, &cch, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &cb) != ERROR_SUCCESS) break;
      all += std::u16string(name) + u"=" + U16(std::to_string(data)) + u" ";
    }
    return all;
  };
  for (auto [name, data] : {std::pair{u"Alpha", 1u}, {u"Beta", 2u}, {u"Gamma", 3u}}) ASSERT_EQ(ERROR_SUCCESS, set(name, data));
  // Removing the middle value moves Gamma from position 1 to position 1 less than its old place,
  // so an index that kept old positions would go wrong. The gAMMA lookup below checks that it
  // followed.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.Get(), u"BETA"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key.Get(), u"beta")) << "the index forgot it";
  ASSERT_EQ(ERROR_SUCCESS, set(u"ALPHA", 10));
  ASSERT_EQ(ERROR_SUCCESS, set(u"beta", 20));
  EXPECT_EQ(u"Alpha=10 Gamma=3 beta=20 ", listed(key.Get()))
      << "a rewrite keeps its place and spelling, a value made again goes last";
  DWORD data = 0, cb = sizeof data;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.Get(), u"gAMMA", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &cb));
  EXPECT_EQ(3u, data);

  RegKey* original = guest().CurrentUserHive().Walk(kTestKey);
  ASSERT_NE(nullptr, original);
  RegKey copy;
  // Copies just the value list, which brings its index along. The changes that follow must then
  // work on the copy's own entries.
  copy.values = original->values;
  copy.SetValue(u"gamma", REG_DWORD, {7, 0, 0, 0});
  ASSERT_TRUE(copy.RemoveValue(u"alpha"));
  EXPECT_EQ(u"Alpha=10 Gamma=3 beta=20 ", listed(key.Get())) << "a copy's changes stay in the copy";
  ASSERT_EQ(2u, copy.values.size());
  EXPECT_EQ(7, copy.Value(u"GAMMA")->data[0]);
  // Removing alpha moved Gamma to the front of the copy. Comparing addresses shows that the lookup
  // yields the copy's element and not an equal one in the original.
  EXPECT_EQ(&copy.values[0], copy.Value(u"Gamma")) << "the copy's index points into the copy";
}

// A key whose values are still in their saved text: the first call that needs them reads
// them in, once, and they then stand where they were, before any value added later.
int deferredReads = 0;
void ReadTwoValues(std::string_view text, win32emu::Values& into) {
  ++deferredReads;
  EXPECT_EQ("saved lines", text);
  into.Add(RegValue{u"First", REG_DWORD, {1, 0, 0, 0}});
  into.Add(RegValue{u"Second", REG_DWORD, {2, 0, 0, 0}});
}

TEST_F(RegistryTest, DeferredValuesAreReadInOnceByTheFirstCallThatNeedsThem) {
  auto text = std::make_shared<const std::string>("saved lines");
  struct Case {
    const char* name;
    std::function<LONG(HKEY)> call;
    std::u16string values;  // the key's values afterwards, in order
  } cases[] = {
      {"query", [](HKEY k) { DWORD cb = 0; return RegQueryValueExW(k, u"second", nullptr, nullptr, nullptr, &cb); },
       u"First Second "},
      {"enumerate", [](HKEY k) { WCHAR n[16]; DWORD cch = 16; return RegEnumValueW(k, 1, n, &cch, nullptr, nullptr, nullptr, nullptr); },
       u"First Second "},
      {"set", [](HKEY k) { DWORD d = 3; return RegSetValueExW(k, u"Third", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d); },
       u"First Second Third "},
      {"delete", [](HKEY k) { return RegDeleteValueW(k, u"FIRST"); }, u"Second "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegKey* key = guest().CurrentUserHive().Walk(kTestKey);
    key->values.Defer(*text, &ReadTwoValues, text);
    ASSERT_TRUE(key->values.Deferred());
    deferredReads = 0;
    auto h = Open(KEY_ALL_ACCESS);
    EXPECT_EQ(0, deferredReads) << "opening a key reads none of its values";
    EXPECT_EQ(ERROR_SUCCESS, c.call(h.Get()));
    c.call(h.Get());  // a second call finds them read in
    EXPECT_EQ(1, deferredReads);
    EXPECT_FALSE(key->values.Deferred());
    std::u16string listed;
    for (const RegValue& v : key->values) listed += v.name + u" ";
    EXPECT_EQ(c.values, listed);
  }
  // A copy of a deferred list is a copy of its values; a cleared one reads nothing in.
  RegKey* key = guest().CurrentUserHive().Walk(kTestKey);
  key->values.Defer(*text, &ReadTwoValues, text);
  deferredReads = 0;
  win32emu::Values copy = key->values;
  EXPECT_EQ(2u, copy.size());
  key->values.Defer(*text, &ReadTwoValues, text);
  key->values.clear();
  EXPECT_TRUE(key->values.empty());
  EXPECT_EQ(1, deferredReads);
}

// ----- Accounts ---------------------------------------------------------------------------------
// The user container and the service container each see their own HKEY_CURRENT_USER; both
// are reachable under HKEY_USERS by SID, and HKEY_LOCAL_MACHINE is shared.
TEST_F(RegistryTest, CurrentUserIsTheAccountsOwnHive) {
  // Stores text as the key's default value. The size counts the NUL and is in bytes: "user's" has
  // 6 characters, so (6 + 1) * 2 = 14. Being a void lambda it may use ASSERT, but a failure there
  // leaves the lambda and not the test.
  auto write = [](HKEY root, const char16_t* sub, const char16_t* text) {
    UniqueHkey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, sub, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                            static_cast<DWORD>((std::u16string(text).size() + 1) * 2)));
  };
  const char16_t* mru = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare";
  write(HKEY_CURRENT_USER, mru, u"user's");
  write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", u"machine");
  // Switching the account changes which hive HKEY_CURRENT_USER resolves to for the calls that
  // follow. "<2>" below is ReadText's form of ERROR_FILE_NOT_FOUND.
  guest().account = win32emu::Account::System;
  EXPECT_EQ(u"<2>", ReadText(HKEY_CURRENT_USER, mru, nullptr)) << "the system account never sees the user's";
  write(HKEY_CURRENT_USER, mru, u"system's");
  EXPECT_EQ(u"machine", ReadText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", nullptr));
  guest().account = win32emu::Account::User;
  EXPECT_EQ(u"user's", ReadText(HKEY_CURRENT_USER, mru, nullptr));

  const std::u16string sid = guest().settings.userSid;
  EXPECT_EQ(u"user's", ReadText(HKEY_USERS, (sid + u"\\" + mru).c_str(), nullptr));
  // S-1-5-18 is Windows' well-known SID for the local system account, so this reads the hive
  // written while account was System.
  EXPECT_EQ(u"system's", ReadText(HKEY_USERS, (std::u16string(u"S-1-5-18\\") + mru).c_str(), nullptr));
  EXPECT_EQ(u"<2>", ReadText(HKEY_USERS, u"S-1-5-21-1-2-3\\Software", nullptr));

  UniqueHkey users;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_USERS, u"", 0, KEY_READ, users.Put()));
  WCHAR name[64];
  DWORD cch = 64;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(users.Get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(u"S-1-5-18", std::u16string(name));
}

// ----- Last-error, faults, trace and leaks ----------------------------------------------------
TEST_F(RegistryTest, RegistryCallsLeaveLastErrorAlone) {
  // Registry functions return their error code instead of setting last-error. The marker must
  // survive a failed open, a failed close and, in the inner scope, a successful open and close.
  SetLastError(0xDEADBEEF);
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x42})));
  {
    auto ok = Open(KEY_READ, HKEY_CURRENT_USER, u"Software");
  }
  EXPECT_EQ(0xDEADBEEFu, GetLastError());
  std::thread([] { SetLastError(7); }).join();
  EXPECT_EQ(0xDEADBEEFu, GetLastError()) << "last-error is per thread";
}

TEST_F(RegistryTest, FaultOnTheNthCallIsTraced) {
  // Makes the second call fail with the given code while the first and third run normally.
  kit::ScopedFault fault{"RegOpenKeyExW", ERROR_ACCESS_DENIED, 2};
  std::vector<LONG> results;
  for (int i = 0; i < 3; ++i) {
    HKEY key = reinterpret_cast<HKEY>(uintptr_t{0x1234});
    results.push_back(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key));
    if (results.back() == ERROR_SUCCESS) {
      RegCloseKey(key);
    } else {
      EXPECT_EQ(nullptr, key) << "a failed open hands out no key";
    }
  }
  EXPECT_EQ(std::vector<LONG>({ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS}), results);
  auto opens = Calls("RegOpenKeyExW");
  ASSERT_EQ(3u, opens.size());
  // The injected failure is recorded like a real call: the root by its short name, the path in
  // quotes and the access mask in hex, where 0x20019 is KEY_READ. The result is the decimal code,
  // 5 for ERROR_ACCESS_DENIED.
  EXPECT_EQ("HKCU, \"Software\", 0x20019", opens[1].args);
  EXPECT_EQ("5", opens[1].result);
  // Two closes for three opens, because the failed one gave no key to close.
  EXPECT_EQ(2u, Calls("RegCloseKey").size());
}

TEST_F(RegistryTest, UnclosedKeyShowsAsLeakUntilClosed) {
  // A raw handle on purpose, as an owner would close it and there would be no leak to see.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
  EXPECT_EQ(std::vector<std::string>({"HKEY=1"}), kit::LiveLeaks());
  // The teardown check fails on it.
  EXPECT_NONFATAL_FAILURE(ExpectNothingAlive(), "HKEY=1");
  // Has to happen before the test ends, or the leak check at teardown would fail this test for
  // real.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  EXPECT_TRUE(kit::LiveLeaks().empty());
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key)) << "a closed handle is stale";
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER)) << "closing a predefined key is harmless";
  EXPECT_TRUE(kit::LiveLeaks().empty());
}

// ----- Profile type and environment -------------------------------------------------------------
TEST_F(RegistryTest, ProfileType) {
  guest().settings.profileType = PT_ROAMING | PT_TEMPORARY;
  DWORD flags = 0;
  ASSERT_TRUE(GetProfileType(&flags));
  EXPECT_EQ(static_cast<DWORD>(PT_ROAMING | PT_TEMPORARY), flags);
  guest().settings.profileTypeFails = true;
  flags = 77;
  EXPECT_FALSE(GetProfileType(&flags));
  EXPECT_EQ(77u, flags);
  // Cleared so that the next failure can only come from the injected fault. GetProfileType returns
  // a BOOL, so the fault's code shows up in last-error and not in the return value.
  guest().settings.profileTypeFails = false;
  kit::ScopedFault fault{"GetProfileType", ERROR_NOT_ENOUGH_MEMORY};
  EXPECT_FALSE(GetProfileType(&flags));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
}

TEST_F(RegistryTest, ExpandEnvironmentStrings) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // Names match in either case, and an unknown name stays with its percent signs. Such a name must
  // not use up its closing percent: in "100% %APPDATA%" the first two signs enclose a single
  // space, and the second one still has to open %APPDATA%.
  const Case cases[] = {
      {u"%USERPROFILE%\\Documents", u"C:\\Users\\user\\Documents"},
      {u"%userprofile%\\x", u"C:\\Users\\user\\x"},
      {u"%NOPE%\\%SystemDrive%", u"%NOPE%\\C:"},
      {u"100% %APPDATA%", u"100% C:\\Users\\user\\AppData\\Roaming"},
      {u"%%", u"%%"},
      {u"end%", u"end%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.in));
    WCHAR buf[128];
    DWORD n = ExpandEnvironmentStringsW(c.in, buf, 128);
    EXPECT_EQ(std::u16string(c.out), std::u16string(buf));
    EXPECT_EQ(std::u16string(c.out).size() + 1, n);
  }
  WCHAR small[4] = {u'x', 0};
  // The result is 23 characters, so 24 with the NUL. That is far more than the 4 on offer, and the
  // return value is how the caller learns the size to allocate.
  EXPECT_EQ(24u, ExpandEnvironmentStringsW(u"%USERPROFILE%\\Documents", small, 4)) << "size needed";
  EXPECT_EQ(u"x", std::u16string(small)) << "a short buffer is not written";
}

// ----- The guest model ------------------------------------------------------------------------
TEST_F(RegistryTest, HostPathStaysInsideTheRoot) {
  struct Case {
    const char16_t* in;
    std::string out;  // relative to fsRoot; "" = no host path
  };
  // The drive letter becomes the top directory, slashes of both kinds separate, and the second row
  // comes back in the directories' own spelling. Paths that climb above the drive, network paths,
  // paths without a drive letter and root, and the empty path have no host path.
  const Case cases[] = {
      {u"C:\\Users\\user\\Documents", "/C/Users/user/Documents"},
      {u"c:/USERS/User\\documents\\", "/C/Users/user/Documents"},
      {u"D:\\Data", "/D/Data"},
      {u"C:", "/C"},
      {u"C:\\.\\Users", "/C/Users"},
      {u"C:\\Users\\..\\..\\etc", ""},
      {u"C:\\..", ""},
      {u"\\\\yeltsrv\\Shared Folders", ""},
      {u"C:relative", ""},
      {u"Users\\user", ""},
      {u"1:\\x", ""},
      {u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.in));
    std::string got = win32emu::HostPath(c.in);
    // The empty case is kept apart, since adding fsRoot() to it would expect the root directory
    // itself where no path is wanted.
    EXPECT_EQ(c.out.empty() ? std::string() : fsRoot() + c.out, got);
  }
}

TEST_F(RegistryTest, ResetGivesAFreshGuest) {
  guest().settings.userName = u"other";
  // Set before Seed and the open below, so both act on the system account's hive. That is why the
  // check after the reset looks in systemHive.
  guest().account = win32emu::Account::System;
  guest().connections.push_back({u"Z:", u"\\\\h\\s", true});
  guest().logoffs = 3;
  Seed(u"v", REG_DWORD, {1, 0, 0, 0});
  HKEY leaked = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &leaked));

  win32emu::ResetGuest(fsRoot());
  // The live-handle count is kept apart from the guest, so without this the leaked key would still
  // be reported at teardown.
  kit::ResetLive();  // the handle died with the old guest
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(leaked));
  EXPECT_EQ(u"user", guest().settings.userName);
  EXPECT_EQ(win32emu::Account::User, guest().account);
  EXPECT_TRUE(guest().connections.empty());
  EXPECT_EQ(0, guest().logoffs);
  EXPECT_EQ(nullptr, guest().systemHive.Walk(kTestKey));
  // A reset also puts the default contents back. The text keeps its %USERPROFILE% because
  // RegQueryValueExW returns stored data without expanding it.
  EXPECT_EQ(u"%USERPROFILE%\\Documents",
            ReadText(HKEY_CURRENT_USER, win32emu::kUserShellFoldersKey, u"Personal"));
  EXPECT_EQ(fsRoot(), guest().fsRoot);
  EXPECT_TRUE(std::filesystem::is_directory(fsRoot() + "/C/Users/user/Downloads"));
  EXPECT_TRUE(std::filesystem::is_directory(fsRoot() + "/C/Users/Public/Desktop"));
}

}  // namespace
