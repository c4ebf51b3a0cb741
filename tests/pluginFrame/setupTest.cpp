// Container detection, COM start, registration records and the one-shot idle start.
#include <cstdio>
#include <memory>

#include "frameTest.h"
#include "freshProcess.h"
#include "oltools/oltoolsTest.h"

namespace {

// The literal is above the largest signed 32-bit value, so it is written unsigned and cast. The
// result is negative, which is what makes an HRESULT a failure.
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106u);

// ----- Which containers load -------------------------------------------------------------

struct NameCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // characters that GoogleTest accepts there.
  const char* label;
  // A std::string and not a char pointer, so that a row can carry characters after an embedded
  // NUL.
  std::string name;
  bool loads;
  // Length expected of the registration array after the set-up. It is 0 for a refused container,
  // whose array must exist but stay empty.
  guint records;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// The refused rows are near misses: a shorter name, a longer one, other letter case, a trailing
// space. They fail if the check is loosened to a prefix or case-blind comparison.
const NameCase kNames[] = {
    {"Service", "olsvc", true, 1},
    {"User", "olusr", true, 2},
    {"PrefixOfService", "ols", false, 0},
    {"ServiceAndOneMore", "olsvcx", false, 0},
    {"ServiceUpperCase", "OLSVC", false, 0},
    {"UserOtherCase", "olUsr", false, 0},
    {"UserWithSpace", "olusr ", false, 0},
    {"Empty", "", false, 0},
    {"ServiceWithTail", std::string("olsvc\0x", 7), true, 1},  // the name ends at its NUL
};

class ContainerNames : public FrameTest, public testing::WithParamInterface<NameCase> {};

// Each row runs the set-up once and then checks every visible effect, so a refused container must
// leave no record, COM call, idle source or log line behind.
TEST_P(ContainerNames, LoadOnlyInOurContainersAndTouchComOnlyThere) {
  const NameCase& c = GetParam();
  Context context(c.name);
  Registration reg;

  EXPECT_EQ(c.loads ? TRUE : FALSE, YUPluginSetUp(&context.ctx, &reg.reg));

  EXPECT_EQ(c.records, reg.reg.regs->len);
  EXPECT_EQ(c.loads ? 1 : 0, context.ctx.comInitialized);
  EXPECT_EQ(c.loads ? 1 : 0, kit::Uses("CoInitializeEx"));
  // Asking whether a source is pending does not dispatch it, so this sees the scheduled idle start
  // without running it.
  EXPECT_EQ(c.loads, g_main_context_pending(nullptr) != FALSE) << "idle start scheduled";
  EXPECT_EQ(std::vector<GLine>{}, TakeLines());
}

INSTANTIATE_TEST_SUITE_P(All, ContainerNames, testing::ValuesIn(kNames),
                         [](const auto& i) { return std::string(i.param.label); });

// ----- COM -------------------------------------------------------------------------------

struct ComCase {
  const char* label;
  const char* container;
  // When false, no fault is installed and hr is not injected; the row then takes whatever
  // CoInitializeEx itself returns.
  bool faulted;
  HRESULT hr;
  bool loads;
};
void PrintTo(const ComCase& c, std::ostream* os) { *os << c.label; }

// The row with hr 1 separates a test for success from a comparison with 0: 1 is S_FALSE, not
// negative, so the container must still load.
const ComCase kCom[] = {
    {"ServiceOk", "olsvc", false, 0, true},
    {"UserFalseIsSuccess", "olusr", true, 1, true},
    {"ServiceOutOfMemory", "olsvc", true, kOutOfMemory, false},
    {"UserChangedMode", "olusr", true, kChangedMode, false},
};

class ComStart : public FrameTest, public testing::WithParamInterface<ComCase> {};

TEST_P(ComStart, FlagFollowsTheHresultAndFailureIsLoggedUnderTheContainer) {
  const ComCase& c = GetParam();
  // Held by pointer because the fault is optional but must last until the end of the test. A local
  // object inside the if would be undone at once, before the set-up runs.
  std::unique_ptr<kit::ScopedFault> fault;
  if (c.faulted) fault = std::make_unique<kit::ScopedFault>("CoInitializeEx", c.hr);
  Context context(c.container);
  Registration reg;

  EXPECT_EQ(c.loads ? TRUE : FALSE, YUPluginSetUp(&context.ctx, &reg.reg));

  EXPECT_EQ(c.loads ? 1 : 0, context.ctx.comInitialized);
  // Holds for the failing rows too: a failed start is not tried a second time.
  EXPECT_EQ(1, kit::Uses("CoInitializeEx"));
  const auto inits = Calls("CoInitializeEx");
  // Stops the test here unless there is exactly one call, since the next check indexes the first
  // element.
  ASSERT_EQ(1u, inits.size());
  EXPECT_EQ("null, 0x2", inits[0].args) << "no reserved pointer, COINIT_APARTMENTTHREADED";
  // Reads as: if it loads, 2 for olusr and 1 for olsvc, otherwise 0. So UserFalseIsSuccess expects
  // 2, ServiceOk 1 and UserChangedMode 0.
  EXPECT_EQ(c.loads ? std::string(c.container) == "olusr" ? 2u : 1u : 0u, reg.reg.regs->len);
  std::vector<GLine> expected;
  if (!c.loads) {
    char hex[16];
    // The cast gives %x the unsigned value it needs. kOutOfMemory becomes "0x8007000e", ten
    // characters and a NUL, which fits the 16-byte buffer.
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<uint32_t>(c.hr));
    expected = {
        Warning16(c.container, std::string("COM initialization failed(") + hex + ")\n"),
        Warning16("yeltUsability", "Cannot initialize COM, YELT remapping won't be available.\n"),
    };
  }
  // Comparing whole vectors also checks the order of the two warnings and that nothing else was
  // logged; a successful load expects an empty list.
  EXPECT_EQ(expected, TakeLines());
  EXPECT_EQ(c.loads, g_main_context_pending(nullptr) != FALSE);
}

INSTANTIATE_TEST_SUITE_P(All, ComStart, testing::ValuesIn(kCom),
                         [](const auto& i) { return std::string(i.param.label); });

TEST_F(FrameTest, ComAlreadyStartedByTheAgentIsNotStartedAgain) {
  for (const char* name : {"olsvc", "olusr"}) {
    SCOPED_TRACE(name);
    Context context(name, true, /*com=*/1);
    Registration reg;
    kit::ScopedFault fault("CoInitializeEx", kOutOfMemory);  // would fail the load if called
    EXPECT_EQ(TRUE, YUPluginSetUp(&context.ctx, &reg.reg));
    EXPECT_EQ(0, kit::Uses("CoInitializeEx"));
    EXPECT_FALSE(Called("CoInitializeEx"));
    EXPECT_EQ(1, context.ctx.comInitialized);
    // Dispatches the idle start scheduled in this pass; left alone, it would still be pending in
    // the default main context during the next one.
    RunPending();
    yu::ResetStateForTest();  // the idle start runs once per process
  }
}

// ----- ToolsOnLoad and the records it returns ----------------------------------------------

struct SignalRow {
  const char* name;
  // A row fills either this or setOption and leaves the other null; ExpectSignals uses the filled
  // one to choose which callback member to compare.
  CapabilitiesCallback capabilities;
  SetOptionCallback setOption;
};

// A failed ASSERT leaves only this helper, not the calling test, and needs the void return type.
void ExpectSignals(const AppRegistration& app, const SignalRow (&rows)[2]) {
  EXPECT_EQ(APP_REG_SIGNAL_HANDLERS, app.kind);
  ASSERT_NE(nullptr, app.data);
  // g_array_index only casts and steps by the size of the type it is given, so the element size
  // must match before any entry is read.
  ASSERT_EQ(sizeof(SignalHandlerEntry), g_array_get_element_size(app.data));
  ASSERT_EQ(2u, app.data->len);
  for (guint i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].name);
    const SignalHandlerEntry& e = g_array_index(app.data, SignalHandlerEntry, i);
    EXPECT_STREQ(rows[i].name, e.signame);
    if (rows[i].capabilities != nullptr) {
      EXPECT_EQ(rows[i].capabilities, e.callback.capabilities);
    } else {
      EXPECT_EQ(rows[i].setOption, e.callback.setOption);
    }
    EXPECT_EQ(nullptr, e.clientData);
  }
}

TEST_F(FrameTest, ServiceContainerRegistersItsTwoSignals) {
  // The rest of the body runs only where this returns true; otherwise the test ends here.
  if (!InFreshProcess()) return;
  Context context("olsvc");
  PluginRegistration* reg = ToolsOnLoad(&context.ctx);
  ASSERT_NE(nullptr, reg);
  EXPECT_STREQ("yeltUsability", reg->name);
  ASSERT_NE(nullptr, reg->regs);
  ASSERT_EQ(sizeof(AppRegistration), g_array_get_element_size(reg->regs));
  ASSERT_EQ(1u, reg->regs->len);
  ExpectSignals(g_array_index(reg->regs, AppRegistration, 0),
                {{"tcs_capabilities", YUPluginServiceCapabilities, nullptr},
                 {"tcs_set_option", nullptr, YUPluginServiceSetOption}});
}

TEST_F(FrameTest, UserContainerRegistersTheCommandThenItsTwoSignals) {
  if (!InFreshProcess()) return;
  Context context("olusr");
  PluginRegistration* reg = ToolsOnLoad(&context.ctx);
  ASSERT_NE(nullptr, reg);
  EXPECT_STREQ("yeltUsability", reg->name);
  ASSERT_EQ(2u, reg->regs->len);

  // The order is part of the check: the command record comes at index 0, the signals at index 1.
  const AppRegistration& rpc = g_array_index(reg->regs, AppRegistration, 0);
  EXPECT_EQ(APP_REG_RPC_COMMANDS, rpc.kind);
  ASSERT_EQ(sizeof(RpcCommandEntry), g_array_get_element_size(rpc.data));
  ASSERT_EQ(1u, rpc.data->len);
  const RpcCommandEntry& cmd = g_array_index(rpc.data, RpcCommandEntry, 0);
  EXPECT_STREQ("yeltusability.redirectshell", cmd.name);
  EXPECT_EQ(&YUPluginRedirectShellRpc, cmd.callback);
  EXPECT_EQ(nullptr, cmd.clientData);
  EXPECT_EQ(nullptr, cmd.xdrIn);
  EXPECT_EQ(nullptr, cmd.xdrOut);
  EXPECT_EQ(nullptr, cmd.xdrInSize);

  ExpectSignals(g_array_index(reg->regs, AppRegistration, 1),
                {{"tcs_capabilities", YUPluginUserCapabilities, nullptr},
                 {"tcs_set_option", nullptr, YUPluginUserSetOption}});
}

TEST_F(FrameTest, NoChannelNoLoadEvenInTheServiceContainer) {
  if (!InFreshProcess()) return;
  Context context("olsvc", /*channel=*/false);
  EXPECT_EQ(nullptr, ToolsOnLoad(&context.ctx));
  // The missing channel must stop the load before COM is touched, not after.
  EXPECT_FALSE(Called("CoInitializeEx"));
  EXPECT_EQ(0, context.ctx.comInitialized);
  EXPECT_FALSE(g_main_context_pending(nullptr));
  EXPECT_EQ(std::vector<GLine>{}, TakeLines());
}

TEST_F(FrameTest, ComFailureLoadsNothing) {
  if (!InFreshProcess()) return;
  kit::ScopedFault fault("CoInitializeEx", kOutOfMemory);
  Context context("olusr");
  // Here a refused load shows as a null registration, not as one with an empty array.
  EXPECT_EQ(nullptr, ToolsOnLoad(&context.ctx));
  EXPECT_EQ(2u, TakeLines().size());
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

TEST_F(FrameTest, UnknownContainerLoadsNothing) {
  if (!InFreshProcess()) return;
  Context context("olsvcx");
  EXPECT_EQ(nullptr, ToolsOnLoad(&context.ctx));
  EXPECT_FALSE(Called("CoInitializeEx"));
  EXPECT_EQ(std::vector<GLine>{}, TakeLines());
}

// ----- The idle start ----------------------------------------------------------------------

// Stands for a request the agent dispatches at ordinary priority.
gboolean NoteRequest(gpointer ran) {
  *static_cast<bool*>(ran) = true;
  // FALSE removes the source after one run, so it does not stay pending.
  return FALSE;
}

TEST_F(FrameTest, IdleStartRunsBeforeAnOrdinaryRequestAndOnlyOnce) {
  bool requestRan = false;
  bool urgentRan = false;  // just below G_PRIORITY_HIGH: only that priority comes first
  // Both requests are queued before the set-up, so the idle start can come first only through its
  // priority. GLib runs lower numbers first: G_PRIORITY_HIGH is -100, the urgent request is at -99
  // and the ordinary one at 0.
  g_idle_add_full(G_PRIORITY_DEFAULT, NoteRequest, &requestRan, nullptr);
  g_idle_add_full(G_PRIORITY_HIGH + 1, NoteRequest, &urgentRan, nullptr);
  Context context("olusr");
  Registration reg;
  ASSERT_EQ(TRUE, YUPluginSetUp(&context.ctx, &reg.reg));
  // The set-up only schedules the work; the texts do not exist until the main loop runs it.
  ASSERT_EQ(nullptr, yu::LogOffMessage());

  // One iteration dispatches the ready sources of a single priority. An idle start at -99 would
  // run together with the urgent request and set urgentRan.
  g_main_context_iteration(nullptr, FALSE);  // the highest priority that is ready runs
  EXPECT_NE(nullptr, yu::LogOffMessage());
  EXPECT_NE(nullptr, yu::LogOffTitle());
  EXPECT_FALSE(requestRan);
  EXPECT_FALSE(urgentRan);
  EXPECT_EQ(std::vector<GLine>{}, TakeLines());

  RunPending();
  EXPECT_TRUE(requestRan);
  EXPECT_TRUE(urgentRan);
  EXPECT_EQ(std::vector<GLine>{}, TakeLines());
}

TEST_F(FrameTest, IdleStartFailureIsLoggedOnceAndTheSourceIsGone) {
  kit::ScopedFault fault("Unicode_GetAllocBytes", 0);  // no log-off texts: the init fails
  Context context("olusr");
  Registration reg;
  ASSERT_EQ(TRUE, YUPluginSetUp(&context.ctx, &reg.reg));

  RunPending();
  // A second round would log the warning again if the failed start had kept its source.
  RunPending();
  EXPECT_EQ(std::vector<GLine>{Warning16("yeltUsability",
                                         "Failed to initialize YeltUsability library.")},
            TakeLines());
  EXPECT_FALSE(g_main_context_pending(nullptr));
  EXPECT_EQ(2u, reg.reg.regs->len) << "the plugin stays loaded with its registrations";
}

TEST_F(FrameTest, IdleStartUsesTheCatalogTexts) {
  // Only the title is translated, before the init that builds the texts. The message must
  // therefore keep its English wording, which shows that each text falls back separately.
  oltools::test::SetTranslation("yeltUsability", "redirect.logout.title", "Abmelden");
  // Calls the idle callback directly, without a container or main loop. FALSE is what tells GLib
  // to drop the source.
  EXPECT_EQ(FALSE, YUPluginIdleInit(nullptr));
  ASSERT_NE(nullptr, yu::LogOffTitle());
  EXPECT_EQ(u"Abmelden", std::u16string(yu::LogOffTitle()));
  EXPECT_EQ(std::u16string(u"Orlavi Tools has modified settings to enable sharing data with the "
                           u"host. You must log off to apply these settings. Press OK to log off "
                           u"now. Press Cancel to log off later."),
            std::u16string(yu::LogOffMessage()));
}

}  // namespace
