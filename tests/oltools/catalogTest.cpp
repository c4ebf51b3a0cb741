// Message ids, translations, and which catalog files are trusted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"
#include "testkit/scratchDir.h"

namespace {

// The text in parentheses is the key that a translation is looked up by. What follows the closing
// parenthesis is the default, returned when the asked domain has no translation for that key.
constexpr char kLinkId[] = "@&!*@*@(sharedfolders.name)Orlavi Shared Folders";

class Catalog : public testing::Test {
 protected:
  void SetUp() override {
    oltools::test::ResetForTest();
    dir_ = kit::MakeScratchDir("yucatalog");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    kit::DropScratchDir(dir_, HasFailure());
    oltools::test::ResetForTest();
  }
  std::string Write(const std::string& name, const std::string& content, mode_t mode) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    chmod(path.c_str(), mode);
    files_.push_back(path);
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(Catalog, ParsesIdsAndFallsBackToTheDefault) {
  // Only yeltUsability gets the translation, so the same id asked in otherDomain or with a null
  // domain yields its default "Log off". An id without a closing parenthesis comes back whole, as
  // plain text does.
  oltools::test::SetTranslation("yeltUsability", "redirect.logout.title", "Abmelden");
  const struct {
    const char* domain;
    const char* id;
    const char* want;
  } cases[] = {
      {"yeltUsability", kLinkId, "Orlavi Shared Folders"},
      {"yeltUsability", "@&!*@*@(redirect.logout.title)Log off", "Abmelden"},
      {"otherDomain", "@&!*@*@(redirect.logout.title)Log off", "Log off"},
      {nullptr, "@&!*@*@(redirect.logout.title)Log off", "Log off"},
      {"yeltUsability", "@&!*@*@(empty.default)", ""},
      {"yeltUsability", "plain text", "plain text"},
      {"yeltUsability", "@&!*@*@(no closing paren", "@&!*@*@(no closing paren"},
      {"yeltUsability", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(OLTools_GetString(c.domain, c.id), c.want);
  }
}

// Each pointer is taken just before its entry is replaced or reset, and all are read at the end.
// The thousand lookups in between share the key k but carry the defaults 0 to 999, so storage that
// moves or recycles its texts would show up.
TEST_F(Catalog, HandedOutTextsOutliveLaterCallsAndResets) {
  oltools::test::SetTranslation("yeltUsability", "sharedfolders.name", "Dossiers partag\xc3\xa9s");
  const char* first = OLTools_GetString("yeltUsability", kLinkId);
  oltools::test::SetTranslation("yeltUsability", "sharedfolders.name", "Gedeelde mappen");
  const char* second = OLTools_GetString("yeltUsability", kLinkId);
  oltools::test::ResetForTest();
  const char* third = OLTools_GetString("yeltUsability", kLinkId);
  for (int i = 0; i < 1000; ++i) OLTools_GetString("d", ("@&!*@*@(k)" + std::to_string(i)).c_str());
  // ASan reports a read of a freed text here.
  EXPECT_STREQ(first, "Dossiers partag\xc3\xa9s");
  EXPECT_STREQ(second, "Gedeelde mappen");
  EXPECT_STREQ(third, "Orlavi Shared Folders");
}

// Blank lines and # lines are skipped, and spaces and the carriage return around key and text are
// trimmed. The doubled backslash puts a backslash and an n into the file, which loading turns into
// a newline. A line splits at its first equals sign, so the last text keeps its own " = alle".
TEST_F(Catalog, LoadsKeyEqualsTextLines) {
  std::string path = Write("de.cat",
                           "# German\n"
                           "\n"
                           "redirect.logout.title = Abmelden\n"
                           "  redirect.logout.message=Bitte abmelden.\\nJetzt?  \r\n"
                           "sharedfolders.name = Freigegebene Ordner = alle\n",
                           0644);
  std::string error;
  ASSERT_TRUE(oltools::test::LoadCatalog("yeltUsability", path, &error)) << error;
  EXPECT_STREQ(OLTools_GetString("yeltUsability", "@&!*@*@(redirect.logout.title)x"), "Abmelden");
  EXPECT_STREQ(OLTools_GetString("yeltUsability", "@&!*@*@(redirect.logout.message)x"),
               "Bitte abmelden.\nJetzt?");
  EXPECT_STREQ(OLTools_GetString("yeltUsability", kLinkId), "Freigegebene Ordner = alle");
}

// Mode 0664 adds the group write bit and 0646 the write bit for others; either one alone is enough
// for a refusal. In the UTF-8 case, byte e9 opens a three-byte sequence that the line end cuts
// short.
TEST_F(Catalog, RefusesUntrustedOrMalformedFiles) {
  const struct {
    const char* name;
    std::string content;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"GroupWritable", "sharedfolders.name = ..\\..\\evil\n", 0664, "writable by others"},
      {"WorldWritable", "sharedfolders.name = ..\\..\\evil\n", 0646, "writable by others"},
      {"NoEquals", "sharedfolders.name\n", 0644, "not \"key = text\""},
      {"EmptyKey", " = text\n", 0644, "not \"key = text\""},
      {"InvalidUtf8", "sharedfolders.name = caf\xe9\n", 0644, "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(oltools::test::LoadCatalog("yeltUsability", Write(c.name, c.content, c.mode), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The default can be expected in each round because SetUp cleared the translations and no row
    // before this one may load anything.
    EXPECT_STREQ(OLTools_GetString("yeltUsability", kLinkId), "Orlavi Shared Folders")
        << "nothing of a refused file is loaded";
  }
  std::string error;
  // A file that can't be opened must fail with a message as well, not pass as an empty catalog.
  EXPECT_FALSE(oltools::test::LoadCatalog("yeltUsability", "/nonexistent/x.cat", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
