// The plugin as the agent loads it: a module with one export, loaded in a process of its own
// per container, its registration read through the records, requests delivered end to end.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../pluginFrame/freshProcess.h"
#include "agent/agent.h"
#include "guestTest.h"

namespace {

// The top bit makes this HRESULT negative, which is what StartCom takes as failure; the log line
// prints the same bits unsigned, as 0x8007000e.
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);

// Tests built on this fixture start with the InFreshProcess guard and go on only where it answers
// true. The plugin keeps its registration in one process-wide object and a process takes one
// container, so two loads can't share a process.
class AgentTest : public GuestTest {
 protected:
  // A plugin that refuses the container still gives a non-null Container whose Loaded() is false;
  // null means the load itself went wrong. com becomes the context's comInitialized flag, so 1
  // makes StartCom return at once.
  std::unique_ptr<agent::Container> Load(const std::string& container, bool channel = true,
                                         int32_t com = 0) {
    agent::Options o;
    o.container = container;
    o.withChannel = channel;
    o.comInitialized = com;
    std::string error;
    std::unique_ptr<agent::Container> c = agent::Container::Load(o, &error);
    EXPECT_NE(nullptr, c) << error;
    return c;
  }

  // Keeps the order of the answer, so comparing the result with a list also checks the order of
  // the capabilities. Kind and value are checked here, once for all callers.
  static std::vector<uint32_t> Indices(const std::vector<agent::Capability>& caps) {
    std::vector<uint32_t> out;
    for (const auto& c : caps) {
      EXPECT_EQ(2, c.kind);
      EXPECT_EQ(1u, c.value);
      out.push_back(c.index);
    }
    return out;
  }

  // Searches for one exact line, trailing newline included; other lines in the list don't matter.
  static bool HasLine(const std::vector<agent::LogLine>& lines, const std::string& domain,
                      int level, const std::string& text) {
    for (const auto& l : lines) {
      if (l.source == "g_log" && l.domain == domain && l.level == level && l.text == text) {
        return true;
      }
    }
    return false;
  }
};

// The registration of a container, read through the records as the agent reads it.
std::string Describe(const PluginRegistration* reg) {
  std::ostringstream os;
  os << reg->name << ":";
  for (guint i = 0; i < reg->regs->len; ++i) {
    const AppRegistration& app = g_array_index(reg->regs, AppRegistration, i);
    os << " [" << app.kind;
    if (app.kind == APP_REG_RPC_COMMANDS) {
      // g_array_index steps by the size of the type it is given, so the entries can be read only
      // if the array was made with that same element size.
      EXPECT_EQ(sizeof(RpcCommandEntry), g_array_get_element_size(app.data));
      for (guint j = 0; j < app.data->len; ++j) {
        const RpcCommandEntry& e = g_array_index(app.data, RpcCommandEntry, j);
        os << " " << e.name;
        EXPECT_NE(nullptr, e.callback) << e.name;
        EXPECT_EQ(nullptr, e.clientData);
        EXPECT_EQ(nullptr, e.xdrIn);
        EXPECT_EQ(nullptr, e.xdrOut);
        EXPECT_EQ(nullptr, e.xdrInSize);
      }
    } else {
      EXPECT_EQ(sizeof(SignalHandlerEntry), g_array_get_element_size(app.data));
      for (guint j = 0; j < app.data->len; ++j) {
        const SignalHandlerEntry& e = g_array_index(app.data, SignalHandlerEntry, j);
        os << " " << e.signame;
        // The tcs_set_option entry is filled through callback.setOption but read here through
        // callback.capabilities, so the check relies on the two members sharing storage.
        EXPECT_NE(nullptr, e.callback.capabilities) << e.signame;
        EXPECT_EQ(nullptr, e.clientData);
      }
    }
    os << "]";
  }
  return os.str();
}

TEST_F(AgentTest, ServiceRegistrationThroughTheRecords) {
  if (!InFreshProcess()) return;
  auto c = Load("olsvc");
  ASSERT_TRUE(c->Loaded());
  // Reads as the plugin's name, then one bracket per record: its kind, here 2 for signal handlers,
  // and the names of its entries in registration order.
  EXPECT_EQ("yeltUsability: [2 tcs_capabilities tcs_set_option]", Describe(c->Registration()));
  EXPECT_EQ(win32emu::Account::System, guest().account);
  EXPECT_EQ(1, c->Context()->comInitialized);
}

TEST_F(AgentTest, UserRegistrationThroughTheRecords) {
  if (!InFreshProcess()) return;
  auto c = Load("olusr");
  ASSERT_TRUE(c->Loaded());
  // Two records, in the order YUPluginRegisterUser appends them: the RPC command first, then the
  // signals.
  EXPECT_EQ("yeltUsability: [1 yeltusability.redirectshell] [2 tcs_capabilities tcs_set_option]",
            Describe(c->Registration()));
  EXPECT_EQ(win32emu::Account::User, guest().account);
}

// The cases with a channel fail on the name in KindOfContainer. NoChannel uses a name that would
// be accepted, so only the missing channel can refuse it.
struct RefusedCase {
  const char* label;
  const char* container;
  bool channel;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class RefusedContainers : public AgentTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedContainers, LoadNothingSayNothingAndLeaveComAlone) {
  if (!InFreshProcess()) return;
  auto c = Load(GetParam().container, GetParam().channel);
  ASSERT_NE(nullptr, c);
  EXPECT_FALSE(c->Loaded());
  EXPECT_EQ(nullptr, c->Registration());
  // The name and the channel are both checked before StartCom, so a refusal must leave no COM
  // call, no changed flag and no log line.
  EXPECT_FALSE(Called("CoInitializeEx"));
  EXPECT_EQ(0, c->Context()->comInitialized);
  EXPECT_TRUE(c->TakeLogLines().empty());
  EXPECT_TRUE(c->QueryCapabilities().empty());
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, RefusedContainers,
                         testing::Values(RefusedCase{"Prefix", "ols", true},
                                         RefusedCase{"OneMore", "olsvcx", true},
                                         RefusedCase{"OtherCase", "OLSVC", true},
                                         RefusedCase{"Empty", "", true},
                                         RefusedCase{"NoChannel", "olsvc", false}),
                         [](const auto& i) { return std::string(i.param.label); });

TEST_F(AgentTest, ComFailureIsLoggedUnderTheContainerName) {
  if (!InFreshProcess()) return;
  kit::ScopedFault fault("CoInitializeEx", kOutOfMemory);
  auto c = Load("olusr");
  EXPECT_FALSE(c->Loaded());
  const auto lines = c->TakeLogLines();
  // Two domains are expected: StartCom logs under the container's name, then YUPluginSetUp logs
  // the consequence under the plugin's own.
  EXPECT_TRUE(HasLine(lines, "olusr", G_LOG_LEVEL_WARNING, "COM initialization failed(0x8007000e)\n"));
  EXPECT_TRUE(HasLine(lines, "yeltUsability", G_LOG_LEVEL_WARNING,
                      "Cannot initialize COM, YELT remapping won't be available.\n"));
}

TEST_F(AgentTest, ComStartedByTheAgentIsLeftAlone) {
  if (!InFreshProcess()) return;
  auto c = Load("olsvc", true, /*com=*/1);
  EXPECT_TRUE(c->Loaded());
  EXPECT_FALSE(Called("CoInitializeEx"));
  EXPECT_EQ(0, kit::Uses("CoInitializeEx"));
}

TEST_F(AgentTest, IdleStartRunsBeforeTheFirstRequest) {
  if (!InFreshProcess()) return;
  kit::ScopedFault fault("Unicode_GetAllocBytes", 0);  // the library's start fails visibly
  auto c = Load("olusr");
  ASSERT_TRUE(c->Loaded());
  // Nothing is left pending, so the idle source queued during set-up was already dispatched inside
  // Load; its warning must be in the lines taken next.
  EXPECT_FALSE(g_main_context_pending(nullptr));
  const auto lines = c->TakeLogLines();
  EXPECT_TRUE(HasLine(lines, "yeltUsability", G_LOG_LEVEL_WARNING,
                      "Failed to initialize YeltUsability library."));
  // Had YUPluginIdleInit answered true, its source would have stayed and this second run would log
  // the warning again.
  c->RunPending();
  EXPECT_TRUE(c->TakeLogLines().empty()) << "the idle start ran once";
}

TEST_F(AgentTest, CapabilitiesEndToEnd) {
  if (!InFreshProcess()) return;
  guest().settings.osType = 10;
  auto c = Load("olusr");
  ASSERT_TRUE(c->Loaded());
  EXPECT_EQ((std::vector<uint32_t>{13, 8, 9, 10, 11, 29, 28}), Indices(c->QueryCapabilities()));
  // The setting changes between two queries of the same container, so the handler has to work out
  // its answer anew for each request.
  guest().settings.profileType = 2;
  EXPECT_EQ((std::vector<uint32_t>{13}), Indices(c->QueryCapabilities()));
}

TEST_F(AgentTest, ServiceCapabilitiesAndOptionsEndToEnd) {
  if (!InFreshProcess()) return;
  auto c = Load("olsvc");
  ASSERT_TRUE(c->Loaded());
  EXPECT_EQ((std::vector<uint32_t>{12}), Indices(c->QueryCapabilities()));
  EXPECT_EQ(std::optional<bool>(false), c->SetOption("mapRootYeltShare", "1"));
  // The service handler answers false for a value other than "1" or "0", where the user
  // container's handler would accept and ignore it.
  EXPECT_EQ(std::optional<bool>(false), c->SetOption("linkRootYeltShare", "2"));
  EXPECT_FALSE(c->Rpc("yeltusability.redirectshell", "desktop 0").found)
      << "the command is the user container's";

  // The link goes through the emulation's COM objects, across the module boundary.
  std::filesystem::create_directories(win32emu::HostPath(guest().settings.commonDesktop));
  EXPECT_EQ(std::optional<bool>(true), c->SetOption("linkRootYeltShare", "1"));
  // The file is named by the text after the closing parenthesis of kLinkNameId, with .lnk added.
  EXPECT_TRUE(std::filesystem::exists(
      win32emu::HostPath(guest().settings.commonDesktop + u"\\Orlavi Shared Folders.lnk")));
  EXPECT_EQ(std::optional<bool>(true), c->SetOption("linkRootYeltShare", "0"));
}

TEST_F(AgentTest, RpcEndToEndRepliesOnceAndLogsAtDebug) {
  if (!InFreshProcess()) return;
  auto c = Load("olusr");
  ASSERT_TRUE(c->Loaded());
  // Drops the lines logged while loading.
  c->TakeLogLines();
  for (agent::ArgLength length : {agent::ArgLength::WithoutNul, agent::ArgLength::WithNul}) {
    SCOPED_TRACE(length == agent::ArgLength::WithNul ? "with NUL" : "without NUL");
    // No folder has this tag, so the restore fails; that is only logged, and the command still
    // replies with success and an empty text.
    agent::RpcReply r = c->Rpc("yeltusability.redirectshell", "nosuch 0", length);
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.success);
    EXPECT_EQ("", r.text);
    EXPECT_EQ(1, r.replies);
    const auto lines = c->TakeLogLines();
    EXPECT_TRUE(HasLine(lines, "yeltUsability", G_LOG_LEVEL_DEBUG,
                        "rpc call: yeltusability.redirectshell, args = nosuch 0"));

    // The text is 11 bytes long. After the count the cursor is at 11, so the share would start at
    // 12, past the limit, and even an empty share is refused. Were the NUL counted, the limit
    // would be 12 and the group would pass, so both lengths must give the same error.
    r = c->Rpc("yeltusability.redirectshell", "desktop 1 0", length);
    EXPECT_EQ("Invalid arguments. Expected bytes for yeltShare.", r.text);
    EXPECT_FALSE(r.success);
  }
  EXPECT_FALSE(c->Rpc("yeltusability.other", "").found);
}

TEST_F(AgentTest, OneContainerPerProcess) {
  if (!InFreshProcess()) return;
  // Held until the end of the test, so the second load meets a process that still has its
  // container.
  auto c = Load("olusr");
  agent::Options o;
  o.container = "olsvc";
  std::string error;
  EXPECT_EQ(nullptr, agent::Container::Load(o, &error));
  EXPECT_FALSE(error.empty());
}

// The module exports its entry point and nothing else.
TEST(PluginModule, ExportsToolsOnLoadOnly) {
  const gchar* argv[] = {"nm", "-D", "--defined-only", agent::DefaultPluginPath(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, &out, &err, &status, &error))
      << (error != nullptr ? error->message : "");
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
  // Symbols the toolchain itself may add to a shared object; they aren't the plugin's exports.
  const std::set<std::string> ignored = {"_init", "_fini", "_edata", "_end", "__bss_start"};
  std::set<std::string> exported;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The name is what follows the last space of an nm line: "0000000000001139 T ToolsOnLoad"
    // gives "ToolsOnLoad". Without a space, npos + 1 wraps to 0 and the whole line is taken.
    const std::string symbol = line.substr(line.find_last_of(' ') + 1);
    if (!symbol.empty() && ignored.count(symbol) == 0) exported.insert(symbol);
  }
  EXPECT_EQ(std::set<std::string>{"ToolsOnLoad"}, exported) << out;
  // g_spawn_sync allocates both texts and leaves them to the caller to free.
  g_free(out);
  g_free(err);
}

}  // namespace
