// The capability lists: the service's is fixed, the user's follows the profile, the pending
// reboots and the OS type, asked afresh on every query.
#include <vector>

#include "frameTest.h"

namespace {

// The indices of a capability array, checking the fixed fields of every entry, then freeing
// it as the agent does.
std::vector<uint32_t> Indices(GArray* caps) {
  std::vector<uint32_t> out;
  EXPECT_NE(nullptr, caps);
  // The expectation above records a failure but doesn't end the function, so null is turned away
  // here before it is dereferenced.
  if (caps == nullptr) return out;
  // g_array_index casts the storage to the named type without a check, so the element size has to
  // be right for the reads below to mean anything.
  EXPECT_EQ(sizeof(CapabilityEntry), g_array_get_element_size(caps));
  for (guint i = 0; i < caps->len; ++i) {
    const CapabilityEntry& e = g_array_index(caps, CapabilityEntry, i);
    EXPECT_EQ(2, e.type) << "entry " << i;
    EXPECT_EQ(nullptr, e.name) << "entry " << i;
    EXPECT_EQ(1u, e.value) << "entry " << i;
    out.push_back(e.index);
  }
  // TRUE frees the elements together with the array. The indices were copied out before, so the
  // result doesn't depend on it.
  g_array_free(caps, TRUE);
  return out;
}

std::vector<uint32_t> UserCaps() {
  return Indices(YUPluginUserCapabilities(nullptr, nullptr, FALSE, nullptr));
}

// Raw REG_SZ / REG_MULTI_SZ data of UTF-16 strings.
std::vector<uint8_t> RegStrings(const std::vector<std::u16string>& parts, DWORD type = REG_SZ) {
  // Each part gets its own NUL and a REG_MULTI_SZ one more to end the list: {"video", "vevari"}
  // becomes 6 + 7 + 1 = 14 units, or 28 bytes.
  std::u16string all;
  for (const auto& p : parts) all += p + u'\0';
  if (type == REG_MULTI_SZ) all += u'\0';
  const auto* b = reinterpret_cast<const uint8_t*>(all.data());
  return {b, b + all.size() * sizeof(char16_t)};
}

// The lists are compared element by element, so their order is part of the expectation: 13 comes
// first, and 28, where present, last.
const std::vector<uint32_t> kNoRedirection = {13};
const std::vector<uint32_t> kRedirection = {13, 8, 9, 10, 11, 29};
const std::vector<uint32_t> kRedirectionAndKnownFolders = {13, 8, 9, 10, 11, 29, 28};

// One state of the guest and the list it must lead to. The label also names the test, so it has to
// be unique and made of letters and digits.
struct CapsCase {
  const char* label;
  DWORD profileType;
  bool profileFails;
  DWORD componentsType;  // REG_NONE: no "Components" value
  std::vector<std::u16string> components;
  int32_t osType;
  std::vector<uint32_t> expected;
};
void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.label; }

// Entry 28 appears from OS type 8 on: 7 lacks it, 8 and 99999 have it, and -1 shows that the
// comparison is signed. In the profile type the bit 2 decides, not the whole number: 2 | 1 loses
// redirection while 1 | 4 keeps it. The component is searched for as a substring, so "xvevarifs"
// counts as a hit, and every string of a REG_MULTI_SZ is looked at.
const CapsCase kCaps[] = {
    {"XpLocal", 0, false, REG_NONE, {}, 6, kRedirection},
    {"Server2003Local", 0, false, REG_NONE, {}, 7, kRedirection},
    {"VistaLocal", 0, false, REG_NONE, {}, 8, kRedirectionAndKnownFolders},
    {"Win10Local", 0, false, REG_NONE, {}, 13, kRedirectionAndKnownFolders},
    {"UnknownOsCountsAsLater", 0, false, REG_NONE, {}, 99999, kRedirectionAndKnownFolders},
    {"NegativeOsIsNotLater", 0, false, REG_NONE, {}, -1, kRedirection},
    {"RoamingXp", 2, false, REG_NONE, {}, 6, kNoRedirection},
    {"RoamingWin10", 2 | 1, false, REG_NONE, {}, 10, kNoRedirection},
    {"TemporaryAndMandatory", 1 | 4, false, REG_NONE, {}, 10, kRedirectionAndKnownFolders},
    {"ProfileUnreadable", 0, true, REG_NONE, {}, 10, kNoRedirection},
    {"DriverWaitsForReboot", 0, false, REG_SZ, {u"vevari"}, 10, kNoRedirection},
    {"DriverInsideLongerWord", 0, false, REG_SZ, {u"xvevarifs"}, 10, kNoRedirection},
    {"OtherComponentsOnly", 0, false, REG_SZ, {u"video"}, 10, kRedirectionAndKnownFolders},
    {"DriverSecondOfMulti", 0, false, REG_MULTI_SZ, {u"video", u"vevari"}, 10, kNoRedirection},
    {"MultiWithoutDriver", 0, false, REG_MULTI_SZ, {u"video", u"mouse"}, 10,
     kRedirectionAndKnownFolders},
};

class UserCapabilities : public FrameTest, public testing::WithParamInterface<CapsCase> {};

TEST_P(UserCapabilities, FollowProfilePendingRebootsAndOsType) {
  const CapsCase& c = GetParam();
  guest().settings.profileType = c.profileType;
  guest().settings.profileTypeFails = c.profileFails;
  guest().settings.osType = c.osType;
  // With REG_NONE not even the key is created here, so those rows cover a registry without any
  // sign of a pending reboot.
  if (c.componentsType != REG_NONE) {
    win32emu::RegKey* key = guest().hklm.Walk(u"SOFTWARE\\Orlavi, Inc.\\NeedReboot", true);
    ASSERT_NE(nullptr, key);
    key->SetValue(u"Components", c.componentsType, RegStrings(c.components, c.componentsType));
  }
  EXPECT_EQ(c.expected, UserCaps());
}

INSTANTIATE_TEST_SUITE_P(All, UserCapabilities, testing::ValuesIn(kCaps),
                         [](const auto& i) { return std::string(i.param.label); });

TEST_F(FrameTest, ServiceListIsAlwaysTwelve) {
  // Profile 2 and OS type 13 are values that change the user's list, so a service list built from
  // the same settings would differ here.
  for (DWORD profile : {0u, 2u}) {
    for (int32_t os : {6, 13}) {
      guest().settings.profileType = profile;
      guest().settings.osType = os;
      EXPECT_EQ(std::vector<uint32_t>{12},
                Indices(YUPluginServiceCapabilities(nullptr, nullptr, FALSE, nullptr)))
          << "profile " << profile << ", os " << os;
    }
  }
}

TEST_F(FrameTest, UserListIsAskedAfreshOnEveryQuery) {
  guest().settings.osType = 10;
  EXPECT_EQ(kRedirectionAndKnownFolders, UserCaps());
  // Roaming must win although the OS type still allows both redirection and entry 28.
  guest().settings.profileType = 2;
  EXPECT_EQ(kNoRedirection, UserCaps());
  guest().settings.profileType = 0;
  guest().settings.osType = 6;
  EXPECT_EQ(kRedirection, UserCaps());
  win32emu::RegKey* key = guest().hklm.Walk(u"SOFTWARE\\Orlavi, Inc.\\NeedReboot", true);
  ASSERT_NE(nullptr, key);
  key->SetValue(u"Components", REG_SZ, RegStrings({u"vevari"}));
  EXPECT_EQ(kNoRedirection, UserCaps());
  // Just the value goes and the key stays, so an existing key without the value doesn't count as a
  // pending reboot.
  key->RemoveValue(u"Components");
  EXPECT_EQ(kRedirection, UserCaps());
}

}  // namespace
