// Which registry names are one name: each code unit folded to its simple upper case, one to
// one. A key made under one spelling opens under the other, a value set under one reads under
// the other, and the support library's case-insensitive compare agrees, exactly when the
// row says the two spellings are one name.
#include "integrationGuest.h"
#include "oltools/oltools.h"
#include "winOwners.h"

namespace {

struct FoldCase {
  const char* name;
  const char* made;    // the spelling the key and value are made with
  const char* looked;  // the spelling they are looked up with
  bool same;
  bool disputed = false;  // a platform's registry is known to fold these otherwise
};

const FoldCase kFolds[] = {
    {"Ascii", "Documents", "dOCUMENTS", true},
    {"Latin1", "\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", true},                    // ÉTÉ, été
    {"YWithDiaeresis", "\xc3\xbf", "\xc5\xb8", true},                              // ÿ, Ÿ
    {"Greek", "\xce\x86\xce\x9b\xce\xa6\xce\x91", "\xce\xac\xce\xbb\xcf\x86\xce\xb1", true},  // ΆΛΦΑ, άλφα
    {"GreekFinalSigma", "\xce\xa3", "\xcf\x82", true, true},                           // Σ, ς
    {"Cyrillic", "\xd0\x81\xd0\x9b\xd0\x9a\xd0\x90", "\xd1\x91\xd0\xbb\xd0\xba\xd0\xb0", true},  // ЁЛКА, ёлка
    {"SharpSHasNoSimpleUpperCase", "\xc3\x9f", "SS", false},                       // ß, SS
    {"SharpSIsNotCapitalSharpS", "\xc3\x9f", "\xe1\xba\x9e", false},               // ß, ẞ
    {"DotlessIIsCapitalI", "\xc4\xb1", "I", true, true},                           // ı, I
    {"DotlessIAndSmallIAreOne", "\xc4\xb1", "i", true, true},                      // ı, i
    {"DottedCapitalIIsItself", "\xc4\xb0", "\xc4\xb0", true},                      // İ, İ
    {"DottedCapitalIIsNotSmallI", "\xc4\xb0", "i", false},                         // İ, i
    {"DottedCapitalIIsNotCapitalI", "\xc4\xb0", "I", false},                       // İ, I
};

class NameFold : public IntegrationTest, public testing::WithParamInterface<FoldCase> {};

TEST_P(NameFold, KeysValuesAndTheCompareAgree) {
  const FoldCase& c = GetParam();
  EXPECT_EQ(c.same, Unicode_CompareRange(c.made, 0, -1, c.looked, 0, -1, true) == 0);
  if (c.disputed) KNOWN_DIVERGENCE_FROM_HERE(Divergence::kRegistryFoldsFewerLetters);
  const std::string parent = std::string(kPluginKey) + "\\";
  UniqueHkey made;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, W(parent + c.made).c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, made.Put(), nullptr));
  const DWORD one = 1;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(made.Get(), W(c.made).c_str(), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&one), sizeof one));

  UniqueHkey looked;
  LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, W(parent + c.looked).c_str(), 0, KEY_READ, looked.Put());
  EXPECT_EQ(c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, opened);
  DWORD type = 0, cb = sizeof(DWORD);
  DWORD read = 0;
  LONG queried = RegQueryValueExW(made.Get(), W(c.looked).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&read), &cb);
  EXPECT_EQ(c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, queried);
  EXPECT_EQ(c.same ? one : 0u, read) << "the value is read only under a spelling of its name";
}

INSTANTIATE_TEST_SUITE_P(All, NameFold, testing::ValuesIn(kFolds),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
