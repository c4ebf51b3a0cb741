// The registry wrappers on the emulated registry: which stored types read as text and how,
// that stored bytes are never over-read or trusted to be terminated, and the write side.
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "guestTest.h"
#include "oltools/oltools.h"

namespace {

// The wrappers take UTF-8 and the emulated hive takes UTF-16, so one key is spelled twice. Both
// spellings must stay the same: tests plant a value under the wide one and read it through the
// narrow one.
constexpr char kKey[] = "Software\\Orlavi, Inc.\\Test";
constexpr char16_t kKeyW[] = u"Software\\Orlavi, Inc.\\Test";

// Lays the code units out as raw bytes, two for each, in the host's byte order. The vector starts
// zeroed and the copy covers just the characters, so the terminator is what the copy leaves:
// u"abc" gives 8 bytes, or 6 without the NUL.
std::vector<uint8_t> Bytes(const std::u16string& s, bool withNul = true) {
  std::vector<uint8_t> b((s.size() + (withNul ? 1 : 0)) * 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}

// One stored value and what reading it must give. The type serves twice, as the type stored and as
// the type that a successful read must report.
struct ReadCase {
  const char* name;
  DWORD type;
  std::vector<uint8_t> data;
  LONG err;
  const char* text;  // when err is 0
};
// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Strings with inner NULs are built with an explicit length, since a plain literal would end at
// the first one: u"mouse\0vevari\0\0" is 5 + 1 + 6 + 2 = 14 units. The five bytes of
// OddLengthDropsTheOddByte hold two whole units, hence "ab". The bytes 0x00, 0xD8 are the unit
// 0xD800, a high surrogate with no low one after it, which has no UTF-8 form.
const ReadCase kReads[] = {
    {"Sz", REG_SZ, Bytes(u"C:\\Users\\u"), ERROR_SUCCESS, "C:\\Users\\u"},
    {"ExpandSzUnexpanded", REG_EXPAND_SZ, Bytes(u"%USERPROFILE%\\Desktop"), ERROR_SUCCESS,
     "%USERPROFILE%\\Desktop"},
    {"NonAscii", REG_SZ, Bytes(u"Bj\u00f6rk \U0001F600"), ERROR_SUCCESS, "Bj\xc3\xb6rk \xf0\x9f\x98\x80"},
    {"MultiSzJoined", REG_MULTI_SZ, Bytes(std::u16string(u"mouse\0vevari\0\0", 14), false),
     ERROR_SUCCESS, "mouse vevari"},
    {"MultiSzUnterminated", REG_MULTI_SZ, Bytes(std::u16string(u"a\0b", 3), false), ERROR_SUCCESS, "a b"},
    {"MultiSzEmptyStringsSkipped", REG_MULTI_SZ, Bytes(std::u16string(u"a\0\0b\0\0", 6), false),
     ERROR_SUCCESS, "a b"},
    {"Unterminated", REG_SZ, Bytes(u"abc", false), ERROR_SUCCESS, "abc"},
    {"OddLengthDropsTheOddByte", REG_SZ, {'a', 0, 'b', 0, 'c'}, ERROR_SUCCESS, "ab"},
    {"OneByte", REG_SZ, {'y'}, ERROR_SUCCESS, ""},
    {"StopsAtTheFirstNul", REG_SZ, Bytes(std::u16string(u"ab\0cd", 5)), ERROR_SUCCESS, "ab"},
    {"EmptyTwoBytes", REG_SZ, {0, 0}, ERROR_SUCCESS, ""},
    {"EmptyNoBytes", REG_SZ, {}, ERROR_SUCCESS, ""},
    {"DwordFails", REG_DWORD, {1, 0, 0, 0}, ERROR_INVALID_DATATYPE, nullptr},
    {"BinaryFails", REG_BINARY, Bytes(u"abc"), ERROR_INVALID_DATATYPE, nullptr},
    {"LoneSurrogateFails", REG_SZ, {'a', 0, 0x00, 0xD8, 0, 0}, ERROR_NO_UNICODE_TRANSLATION, nullptr},
};

class WinRegRead : public GuestTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(WinRegRead, ReadsStringTypesOnly) {
  const ReadCase& c = GetParam();
  // The data is stored in a block of exactly its size, as the registry keeps it.
  guest().CurrentUserHive().Walk(kKeyW, true)->SetValue(u"Value", c.type, c.data);
  // A non-null address to start from shows any write to the out-parameter, even one that stores
  // null.
  char poison[] = "poison";
  char* text = poison;
  DWORD type = 0xDEAD;
  // The value was stored as "Value" and is asked for as "value", so every row also checks that
  // names match regardless of case.
  LONG err = WinReg_GetSZEx(HKEY_CURRENT_USER, kKey, "value", 0, &text, &type);
  EXPECT_EQ(err, c.err);
  if (c.err == ERROR_SUCCESS) {
    // This must stop the test: going on would pass the local array to free.
    ASSERT_NE(text, poison);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(type, c.type);
    free(text);
  } else {
    EXPECT_EQ(text, poison) << "out-parameter written on failure";
    EXPECT_EQ(type, 0xDEADu);
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, WinRegRead, testing::ValuesIn(kReads),
                         [](const auto& i) { return std::string(i.param.name); });

class WinReg : public GuestTest {};

TEST_F(WinReg, EmptyNameIsTheDefaultValue) {
  guest().CurrentUserHive().Walk(kKeyW, true)->SetValue(u"", REG_SZ, Bytes(u"\\\\srv\\root"));
  char* text = nullptr;
  ASSERT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kKey, "", &text), ERROR_SUCCESS);
  EXPECT_STREQ(text, "\\\\srv\\root");
  free(text);
}

// Two kinds of absence give the same code: first the key itself isn't there, then the key exists
// but holds no such value.
TEST_F(WinReg, MissingKeyOrValueIsFileNotFound) {
  char* text = nullptr;
  EXPECT_EQ(WinReg_GetSZ(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orlavi, Inc.\\NeedReboot", "Components", &text),
            ERROR_FILE_NOT_FOUND);
  guest().hklm.Walk(u"SOFTWARE\\Orlavi, Inc.\\NeedReboot", true);
  EXPECT_EQ(WinReg_GetSZ(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orlavi, Inc.\\NeedReboot", "Components", &text),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(text, nullptr);
  DWORD n = 7;
  EXPECT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kKey, "RdrCount", &n), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(n, 7u);
}

TEST_F(WinReg, SetSZExCreatesMissingKeysAndWritesWithNul) {
  ASSERT_EQ(WinReg_SetSZEx(HKEY_CURRENT_USER, "Software\\A\\B\\C", "Personal",
                           "%USERPROFILE%\\Documents", REG_EXPAND_SZ),
            ERROR_SUCCESS);
  // Looked up in lower case although it was created in mixed case, as key names ignore case too.
  win32emu::RegKey* key = guest().CurrentUserHive().Walk(u"software\\a\\b\\c");
  ASSERT_NE(key, nullptr);
  win32emu::RegValue* v = key->Value(u"Personal");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, static_cast<DWORD>(REG_EXPAND_SZ));
  // The whole vector is compared, so the terminator counts: 23 characters and a NUL make 48 bytes.
  EXPECT_EQ(v->data, Bytes(u"%USERPROFILE%\\Documents"));
  char* back = nullptr;
  DWORD type = 0;
  ASSERT_EQ(WinReg_GetSZEx(HKEY_CURRENT_USER, "Software\\A\\B\\C", "Personal", 0, &back, &type),
            ERROR_SUCCESS);
  EXPECT_STREQ(back, "%USERPROFILE%\\Documents");
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  free(back);
  // The byte 0xFF occurs nowhere in valid UTF-8, so the text can't be converted for the registry.
  EXPECT_EQ(WinReg_SetSZEx(HKEY_CURRENT_USER, kKey, "Bad", "a\xff", REG_SZ),
            ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(WinReg, DwordNeedsExactlyFourBytesOfTypeDword) {
  win32emu::RegKey* key = guest().CurrentUserHive().Walk(kKeyW, true);
  // All bits set must come back as 4294967295, the largest value a DWORD holds.
  key->SetValue(u"Four", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF});
  key->SetValue(u"Three", REG_DWORD, {1, 0, 0});
  key->SetValue(u"Eight", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  key->SetValue(u"Binary", REG_BINARY, {1, 0, 0, 0});
  DWORD v = 7;
  EXPECT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kKey, "Four", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 4294967295u);
  for (const char* name : {"Three", "Eight", "Binary"}) {
    SCOPED_TRACE(name);
    // Set again on each turn, because the successful read above left another number here and a
    // write by one name mustn't be hidden from the next.
    v = 7;
    EXPECT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kKey, name, &v), ERROR_INVALID_DATATYPE);
    EXPECT_EQ(v, 7u);
  }
  ASSERT_EQ(WinReg_SetDWORD(HKEY_CURRENT_USER, kKey, "RdrCount", 3), ERROR_SUCCESS);
  EXPECT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kKey, "rdrcount", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(WinReg_DeleteValue(HKEY_CURRENT_USER, kKey, "RdrCount"), ERROR_SUCCESS);
  // The second deletion finds nothing, which proves that the first one removed the value.
  EXPECT_EQ(WinReg_DeleteValue(HKEY_CURRENT_USER, kKey, "RdrCount"), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinReg, AnswersTheArmedCodesOfItselfAndOfTheCallsBelow) {
  guest().CurrentUserHive().Walk(kKeyW, true)->SetValue(u"V", REG_SZ, Bytes(u"x"));
  char* text = nullptr;
  {
    kit::ScopedFault fault{"WinReg_GetSZ", ERROR_ACCESS_DENIED};
    EXPECT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kKey, "V", &text), ERROR_ACCESS_DENIED);
  }
  {
    // The first query asks for the size and succeeds; the second, which fetches the data, fails.
    // The caller's pointer must still be null after that.
    kit::ScopedFault fault{"RegQueryValueExW", ERROR_ACCESS_DENIED, /*nth=*/2};
    EXPECT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kKey, "V", &text), ERROR_ACCESS_DENIED)
        << "the read after the size query fails";
  }
  EXPECT_EQ(text, nullptr);
  {
    // One armed fault covers both writers, so it has to outlive the first call: text and number
    // alike go through RegSetValueExW and must pass its code on.
    kit::ScopedFault fault{"RegSetValueExW", ERROR_ACCESS_DENIED};
    EXPECT_EQ(WinReg_SetSZEx(HKEY_CURRENT_USER, kKey, "V", "y", REG_EXPAND_SZ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(WinReg_SetDWORD(HKEY_CURRENT_USER, kKey, "N", 1), ERROR_ACCESS_DENIED);
  }
  {
    kit::ScopedFault fault{"WinReg_DeleteValue", ERROR_ACCESS_DENIED};
    EXPECT_EQ(WinReg_DeleteValue(HKEY_CURRENT_USER, kKey, "V"), ERROR_ACCESS_DENIED);
  }
  // Reading "x" back also shows that the refused deletion left the value in place.
  ASSERT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kKey, "V", &text), ERROR_SUCCESS);
  EXPECT_STREQ(text, "x") << "nothing was written while the faults were armed";
  free(text);
  // The teardown checks that every key opened on the way was closed again.
}

}  // namespace
