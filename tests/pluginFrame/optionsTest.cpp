// The host's option switches: which library operation each value reaches, the answer, and
// what stays untouched.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "frameTest.h"
#include "oltools/oltoolsTest.h"
#include "yeltUsability.h"

namespace {

namespace fs = std::filesystem;

// What the guest must show after a delivery. None means that the link, the connections and the two
// watched calls are all checked for being left alone.
enum class Effect { None, Link, Unlink, Map, Unmap };

// The answer and the effect are separate columns because they don't follow each other: a request
// can be answered TRUE and still do nothing.
struct OptionCase {
  const char* label;
  bool service;  // delivered to the service container's handler, else the user's
  const char* option;
  const char* value;
  gboolean answer;
  Effect effect;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.label; }

// The two handlers treat a bad value differently. For its own option the service answers FALSE to
// anything but "0" and "1", while the user's handler answers TRUE and does nothing. A name that
// isn't the handler's own, including the other handler's option, gets FALSE from both. Values
// match as whole strings, so "01" and "1 " are neither on nor off.
const OptionCase kOptions[] = {
    {"LinkOn", true, "linkRootYeltShare", "1", TRUE, Effect::Link},
    {"LinkOff", true, "linkRootYeltShare", "0", TRUE, Effect::Unlink},
    {"LinkTwo", true, "linkRootYeltShare", "2", FALSE, Effect::None},
    {"LinkEmpty", true, "linkRootYeltShare", "", FALSE, Effect::None},
    {"LinkLeadingZero", true, "linkRootYeltShare", "01", FALSE, Effect::None},
    {"LinkTrailingSpace", true, "linkRootYeltShare", "1 ", FALSE, Effect::None},
    {"LinkOtherCase", true, "LinkRootYeltShare", "1", FALSE, Effect::None},
    {"MapToService", true, "mapRootYeltShare", "1", FALSE, Effect::None},
    {"MapOn", false, "mapRootYeltShare", "1", TRUE, Effect::Map},
    {"MapOff", false, "mapRootYeltShare", "0", TRUE, Effect::Unmap},
    {"MapTwo", false, "mapRootYeltShare", "2", TRUE, Effect::None},
    {"MapEmpty", false, "mapRootYeltShare", "", TRUE, Effect::None},
    {"MapLeadingZero", false, "mapRootYeltShare", "01", TRUE, Effect::None},
    {"MapTrailingSpace", false, "mapRootYeltShare", "1 ", TRUE, Effect::None},
    {"MapPrefix", false, "mapRootYeltShar", "1", FALSE, Effect::None},
    {"LinkToUser", false, "linkRootYeltShare", "1", FALSE, Effect::None},
};

class OptionTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // as the container's start does
    // Comes last, so that what the set-up itself called doesn't count in the tests.
    kit::ResetAll();
  }

  // Host path of a link on the common desktop.
  fs::path LinkFile(const std::string& name) {
    // The guest's desktop setting is a path inside the emulated system and has to be translated
    // before the host's file functions can use it.
    return fs::path(win32emu::HostPath(guest().settings.commonDesktop)) / (name + ".lnk");
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Both strings are passed as exactly sized heap copies, so a handler that reads past the
  // terminator is caught. The copies live until the handler has returned.
  static gboolean Deliver(bool service, const char* option, const char* value) {
    HeapText o(option);
    HeapText v(value);
    return service ? YUPluginServiceSetOption(nullptr, nullptr, o.Get(), v.Get(), nullptr)
                   : YUPluginUserSetOption(nullptr, nullptr, o.Get(), v.Get(), nullptr);
  }
};

class OptionValues : public OptionTest, public testing::WithParamInterface<OptionCase> {};

TEST_P(OptionValues, ReachTheirOperationOnlyWhenWholeAndOwn) {
  const OptionCase& c = GetParam();
  const fs::path link = LinkFile("Orlavi Shared Folders");
  // The service cases run as the system account and the others as the user, matching the container
  // whose handler gets the option.
  guest().account = c.service ? win32emu::Account::System : win32emu::Account::User;
  if (c.service) {
    // Something at the link's place, so that any touch of it shows.
    ASSERT_FALSE(link.parent_path().empty());
    // The placeholder "x" tells the three outcomes apart: linking replaces it, unlinking removes
    // it, and a refused request leaves it as it is.
    fs::create_directories(link.parent_path());
    std::ofstream(link, std::ios::binary) << "x";
  } else if (c.effect != Effect::Map) {
    // Every user case except Map starts with the root mapped. Unmap then has something to remove,
    // and a refused value that dropped the mapping would show.
    ASSERT_TRUE(YUPlatformMapRootShare()) << "set-up: the root is mapped";
    ASSERT_EQ(1u, guest().connections.size());
  }
  const size_t connectionsBefore = guest().connections.size();
  // The mapping above makes calls of its own; they are dropped so that the zero counts below speak
  // of the delivery alone.
  kit::ResetAll();

  EXPECT_EQ(c.answer, Deliver(c.service, c.option, c.value));

  const bool namedLink = c.effect == Effect::Link || c.effect == Effect::Unlink;
  // A refused value or a foreign option must be turned away before the link's name is looked up,
  // hence no fetch at all for those rows.
  EXPECT_EQ(namedLink ? 1u : 0u, Calls("OLTools_GetString").size()) << "the link name is fetched";
  switch (c.effect) {
    case Effect::Link:
      // A shell link file starts with its header size, 0x4C, as four little-endian bytes, and 0x4C
      // is the letter L. The explicit length keeps the three zero bytes in the expected string.
      EXPECT_EQ(std::string("L\0\0\0", 4), Read(link).substr(0, 4)) << "a shell link file";
      break;
    case Effect::Unlink:
      EXPECT_FALSE(fs::exists(link));
      break;
    case Effect::Map:
      // Stops the test on a wrong count, because the next line indexes the first connection.
      ASSERT_EQ(1u, guest().connections.size());
      EXPECT_EQ(u"\\\\yeltsrv\\Shared Folders", guest().connections[0].remote);
      break;
    case Effect::Unmap:
      EXPECT_TRUE(guest().connections.empty());
      break;
    case Effect::None:
      if (c.service) {
        EXPECT_EQ("x", Read(link));
      }
      EXPECT_EQ(connectionsBefore, guest().connections.size());
      EXPECT_EQ(0, kit::Uses("SHGetFolderPathW"));
      EXPECT_EQ(0, kit::Uses("RegOpenKeyExW"));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(All, OptionValues, testing::ValuesIn(kOptions),
                         [](const auto& i) { return std::string(i.param.label); });

TEST_F(OptionTest, LinkNameIsFetchedAfreshForEveryRequest) {
  // The name "x" doesn't matter here: the parent of any link path is the common desktop itself,
  // which has to exist on the host.
  fs::create_directories(LinkFile("x").parent_path());
  oltools::test::SetTranslation("yeltUsability", "sharedfolders.name", "Team Share");
  EXPECT_EQ(TRUE, Deliver(true, "linkRootYeltShare", "1"));
  EXPECT_TRUE(fs::exists(LinkFile("Team Share")));

  oltools::test::SetTranslation("yeltUsability", "sharedfolders.name", "Host Files");
  EXPECT_EQ(TRUE, Deliver(true, "linkRootYeltShare", "1"));
  EXPECT_TRUE(fs::exists(LinkFile("Host Files")));

  // The name in force is now "Host Files", so this removes that link and has no way of knowing the
  // earlier one.
  EXPECT_EQ(TRUE, Deliver(true, "linkRootYeltShare", "0"));
  EXPECT_FALSE(fs::exists(LinkFile("Host Files")));
  EXPECT_TRUE(fs::exists(LinkFile("Team Share"))) << "only the link of the current name goes";
}

TEST_F(OptionTest, RepeatedRequestsReachTheOperationEachTime) {
  fs::create_directories(LinkFile("x").parent_path());
  const fs::path link = LinkFile("Orlavi Shared Folders");
  // The second round finds the link already there. It must succeed again and do the work again,
  // which the two name fetches below prove: no remembered state cuts it short.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TRUE, Deliver(true, "linkRootYeltShare", "1"));
    EXPECT_TRUE(fs::exists(link));
  }
  EXPECT_EQ(2u, Calls("OLTools_GetString").size());
}

}  // namespace
