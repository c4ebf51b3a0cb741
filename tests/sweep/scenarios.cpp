// The operations the sweep runs, each in the guest states that reach its interesting paths:
// the nine entry points of the library, every callback the plugin registers or schedules,
// and the plugin's set-up.
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agentRecords.h"
#include "guestTest.h"
#include "pluginFrame.h"
#include "sweep.h"
#include "win32emu/guest.h"
#include "win32emu/network.h"
#include "yeltUsability.h"
#include "yuState.h"

// Builds the list of scenarios that the sweep driver runs: each one pairs a function that prepares
// the guest with a function that runs one operation and returns its answer as text. Small helpers
// at the top put the shared guest into a named state, and others call an operation and turn its
// answer, output fields and freed results into one comparable string. Build gathers the scenarios
// in order, most through a local helper and the start-up ones by hand, because those run without
// an initialised library. Preparation and run both work on the one global guest, so a scenario
// relies on the driver resetting it first.
extern "C" PluginRegistration* ToolsOnLoad(AgentAppContext* ctx);

namespace sweep {
namespace {

// Relative to a hive, so the caller picks the hive; the plugin's records for the current user lie
// below it.
constexpr char16_t kPluginKey[] = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability";
constexpr char kLinkName[] = "Orlavi Shared Folders";

win32emu::Guest& G() { return win32emu::TheGuest(); }

std::string Bool(bool b) { return b ? "true" : "false"; }

std::vector<uint8_t> Utf16Bytes(const std::u16string& s) { return win32emu::StringBytes(s); }

void SetValue(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name, DWORD type,
              const std::u16string& text) {
  // Taken because the hive is shared with the emulated calls; the driver's snapshot holds the same
  // mutex while it reads the hives.
  std::lock_guard<std::recursive_mutex> lock(G().mu);
  hive.Walk(key, true)->SetValue(name, type, Utf16Bytes(text));
}

void Redirect(const char* tag, const char* share) {
  bool changed = false;
  YUPlatformRedirectShellToYelt(tag, share, &changed);
}

void WinXp() {
  // Layout and type are set before the registry is seeded again. Scenarios that also redirect call
  // this first, so that the seeding comes before the redirection's own registry writes.
  G().settings.layout = win32emu::Layout::WinXP;
  G().settings.osType = 6;
  win32emu::SeedDefaultRegistry();
}

void System() { G().account = win32emu::Account::System; }

// Desktop redirected below an earlier root of the redirector's server, which has since become
// the default root again.
void OnOldRoot() {
  // Both roots move together, so the plugin sees one consistent root while it redirects and
  // another consistent one afterwards. Changing just one of them would give the state that
  // AtARecordedPath prepares.
  G().settings.queryRoot.text = G().settings.registryRoot.text = "\\\\yeltsrv\\Old Root";
  Redirect("desktop", "public");
  G().settings.queryRoot.text = G().settings.registryRoot.text = "\\\\yeltsrv\\Shared Folders";
}

// Desktop redirected while the share paths were made from a root on another server (the root
// the location tests ask for staying the default): only the record knows it is the plugin's.
void AtARecordedPath() {
  // queryRoot is left alone here: the desktop goes below otherhost while the root that is asked
  // for stays on yeltsrv.
  G().settings.registryRoot.text = "\\\\otherhost\\Shared Folders";
  Redirect("desktop", "media");
  G().settings.registryRoot.text = "\\\\yeltsrv\\Shared Folders";
}

// The default link on the common desktop; it is the same file as the legacy link.
void PlaceLink() {
  // The account stays System after this returns, so the operation under test runs as System too.
  System();
  YUPlatformLinkRootShare(kLinkName);
}

std::string Capabilities(GArray* array) {
  // Lists the entries' index fields in array order, so two entries with indexes 3 and 5 give "3,5"
  // and an empty array gives "". A changed order therefore counts as a changed answer.
  std::string out;
  for (guint i = 0; i < array->len; ++i) {
    if (!out.empty()) out += ",";
    out += std::to_string(g_array_index(array, CapabilityEntry, i).index);
  }
  // Takes over the array the callback returned; TRUE frees the elements with it, so a caller must
  // not use it again.
  g_array_free(array, TRUE);
  return out;
}

// Delivers the command as the agent does: a buffer of exactly the argument and a NUL, the
// length without the NUL.
std::string Rpc(const std::string& args) {
  // For "desktop 0" this is a block of 10 bytes with argsSize 9. Having nothing behind the NUL
  // lets AddressSanitizer report a read that runs past the argument, which a std::string's spare
  // capacity could hide.
  char* buffer = static_cast<char*>(std::malloc(args.size() + 1));
  std::memcpy(buffer, args.c_str(), args.size() + 1);
  // Zeroed first, so a handler that sets no reply leaves result null and the text reads "(no
  // reply)".
  RpcInvocation inv = {};
  inv.name = "yeltusability.redirectshell";
  inv.args = buffer;
  inv.argsSize = args.size();
  gboolean returned = YUPluginRedirectShellRpc(&inv);
  std::string out = std::string(returned ? "1" : "0") + " \"" + (inv.result ? inv.result : "(no reply)") +
                    "\" " + std::to_string(inv.success);
  // The reply belongs to the caller and comes from GLib's allocator, hence g_free here and
  // std::free for the malloc'd argument. Its text has been copied into out by now.
  g_free(inv.result);
  std::free(buffer);
  return out;
}

// A context as the agent gives it, COM not started.
struct Context {
  explicit Context(const char* container) {
    ctx.name = container;
    // Just a non-null address to stand for the channel; there is no RpcChannel behind it. It
    // points into this object, so a copied Context would still refer to the first one's token.
    ctx.rpc = reinterpret_cast<RpcChannel*>(&token);
  }
  AgentAppContext ctx = {};
  char token = 0;
};

// YUPluginSetUp on a registration of the sweep's own; the idle start it schedules is
// dropped again so that the next run starts with an empty loop.
std::string SetUp(const char* container) {
  Context context(container);
  // The array is not zero-terminated but clears new elements, so a field that the set-up leaves
  // unset in an appended element reads as zero or null.
  PluginRegistration reg = {"sweep", g_array_new(FALSE, TRUE, sizeof(AppRegistration))};
  gboolean ok = YUPluginSetUp(&context.ctx, &reg);
  // Each call removes one idle source whose data is null and returns FALSE once none is left, so
  // the loop also copes with several sources.
  while (g_idle_remove_by_data(nullptr)) {
  }
  std::string out = std::string(ok ? "true" : "false") + " regs=" + std::to_string(reg.regs->len) +
                    " com=" + std::to_string(context.ctx.comInitialized);
  // The inner arrays go first: freeing the outer array releases the AppRegistration elements but
  // not the arrays they point to.
  for (guint i = 0; i < reg.regs->len; ++i) g_array_free(g_array_index(reg.regs, AppRegistration, i).data, TRUE);
  g_array_free(reg.regs, TRUE);
  return out;
}

std::vector<Scenario> Build() {
  std::vector<Scenario> s;
  // Scenarios added this way keep the defaults of library true and fork false; those that need
  // other values are filled in by hand further down.
  auto add = [&](std::string op, std::string state, std::function<void()> prepare,
                 std::function<std::string()> run) {
    Scenario sc;
    sc.op = std::move(op);
    sc.state = std::move(state);
    // The driver calls prepare without testing it, and calling an empty std::function throws, so
    // an absent preparation becomes one that does nothing.
    sc.prepare = prepare ? std::move(prepare) : [] {};
    sc.run = std::move(run);
    s.push_back(std::move(sc));
  };
  auto none = std::function<void()>{};

  // ----- Library entry points ----------------------------------------------------------
  auto canRedirect = [] { return Bool(YUPlatformCanRedirectShell()); };
  add("YUPlatformCanRedirectShell", "no pending reboot", none, canRedirect);
  // The value is written to the machine hive directly, as another component's pending reboot would
  // appear there.
  add("YUPlatformCanRedirectShell", "components listed",
      [] { SetValue(G().hklm, u"SOFTWARE\\Orlavi, Inc.\\NeedReboot", u"Components", REG_SZ, u"netshare vevari"); },
      canRedirect);

  add("YUPlatformInit", "texts set", none, [] { return Bool(YUPlatformInit()); });

  auto link = [] { return Bool(YUPlatformLinkRootShare(kLinkName)); };
  add("YUPlatformLinkRootShare", "default name, no link", System, link);
  add("YUPlatformLinkRootShare", "default name, link present", PlaceLink,
      link);
  add("YUPlatformLinkRootShare", "other name, legacy link present", PlaceLink,
      [] { return Bool(YUPlatformLinkRootShare("Host Shares")); });

  auto unlink = [] { return Bool(YUPlatformUnlinkRootShare(kLinkName)); };
  add("YUPlatformUnlinkRootShare", "link present", PlaceLink, unlink);
  add("YUPlatformUnlinkRootShare", "no link", System, unlink);

  auto map = [] { return Bool(YUPlatformMapRootShare()); };
  add("YUPlatformMapRootShare", "first mapping", none, map);
  // The preparation runs the same operation once. The driver clears the trace afterwards, so the
  // faults hit the second mapping and not this one.
  add("YUPlatformMapRootShare", "mapped before", [] { YUPlatformMapRootShare(); }, map);
  // The drive is mapped while the old root holds and the root changes afterwards, so the second
  // call meets a recorded mapping whose target is no longer the current root.
  add("YUPlatformMapRootShare", "root changed",
      [] {
        YUPlatformMapRootShare();
        G().settings.queryRoot.text = "\\\\yeltsrv\\New Root";
        G().settings.registryRoot.text = "\\\\yeltsrv\\New Root";
      },
      map);

  auto unmap = [] { return Bool(YUPlatformUnmapRootShare()); };
  add("YUPlatformUnmapRootShare", "mapped", [] { YUPlatformMapRootShare(); }, unmap);
  add("YUPlatformUnmapRootShare", "letter goes elsewhere",
      [] {
        YUPlatformMapRootShare();  // Z: to the root, recorded
        YUPlatformUnmapRootShare();
        // Z: now leads to a share below the root and not to the root itself, while the next line
        // writes the record back. Record and connection thus disagree about what the letter stands
        // for.
        win32emu::SeedConnection(u'Z', u"\\\\yeltsrv\\Shared Folders\\public", true, true);
        SetValue(G().CurrentUserHive(), kPluginKey, u"mappedDriveLetter", REG_SZ, u"Z");
      },
      unmap);
  add("YUPlatformUnmapRootShare", "no record", none, unmap);

  auto post = [] { return Bool(YUPlatformPostRedirection(true, false)); };
  add("YUPlatformPostRedirection", "answer OK", none, post);
  add("YUPlatformPostRedirection", "answer Cancel", [] { G().settings.messageBoxAnswer = IDCANCEL; }, post);

  // Returns a closure that keeps the two pointers and not the text, so callers must pass string
  // literals or other storage that outlives Build. The answer reads like "true changed=false".
  auto redirect = [](const char* tag, const char* share) {
    return [tag, share] {
      bool changed = false;
      bool ok = YUPlatformRedirectShellToYelt(tag, share, &changed);
      return Bool(ok) + " changed=" + Bool(changed);
    };
  };
  add("YUPlatformRedirectShellToYelt", "desktop, local", none, redirect("desktop", "public"));
  add("YUPlatformRedirectShellToYelt", "documents, local", none, redirect("documents", "public"));
  add("YUPlatformRedirectShellToYelt", "documents, local, Windows XP", WinXp, redirect("documents", "public"));
  add("YUPlatformRedirectShellToYelt", "downloads, local", none, redirect("downloads", "public"));
  add("YUPlatformRedirectShellToYelt", "desktop, on another share", [] { Redirect("desktop", "media"); },
      redirect("desktop", "public"));
  // A colon can't stand in a Windows file name, so this share name can't be used in the path as it
  // is.
  add("YUPlatformRedirectShellToYelt", "desktop, escaped share", none, redirect("desktop", "a:b"));
  add("YUPlatformRedirectShellToYelt", "desktop, on an old root of the server", OnOldRoot,
      redirect("desktop", "public"));
  add("YUPlatformRedirectShellToYelt", "desktop, at a recorded path of another server", AtARecordedPath,
      redirect("desktop", "public"));
  // \\yeltsrv\Shared Folders has 24 characters, the separator makes 25, and 235 more give 260,
  // which is MAX_PATH and leaves no room for the NUL. The string is static because the closure
  // keeps its c_str() after Build has returned.
  static const std::string kTooLong(235, 'x');  // below the default root: MAX_PATH code units
  add("YUPlatformRedirectShellToYelt", "desktop, share path too long", none, redirect("desktop", kTooLong.c_str()));

  auto restore = [](const char* tag) {
    return [tag] {
      bool changed = false;
      bool ok = YUPlatformRestoreShell(tag, &changed);
      return Bool(ok) + " changed=" + Bool(changed);
    };
  };
  add("YUPlatformRestoreShell", "desktop, redirected", [] { Redirect("desktop", "public"); }, restore("desktop"));
  add("YUPlatformRestoreShell", "desktop, on an old root of the server", OnOldRoot, restore("desktop"));
  add("YUPlatformRestoreShell", "desktop, at a recorded path of another server", AtARecordedPath, restore("desktop"));
  add("YUPlatformRestoreShell", "downloads, redirected", [] { Redirect("downloads", "public"); },
      restore("downloads"));
  add("YUPlatformRestoreShell", "desktop, redirected, Windows XP",
      [] {
        WinXp();
        Redirect("desktop", "public");
      },
      restore("desktop"));
  // Redirecting and restoring first leaves the folder local with the plugin's keys in use; the
  // backup written afterwards names a place the folder wasn't moved from.
  add("YUPlatformRestoreShell", "desktop, local, stale backup",
      [] {
        Redirect("desktop", "public");
        bool changed = false;
        YUPlatformRestoreShell("desktop", &changed);
        SetValue(G().CurrentUserHive(), std::u16string(kPluginKey) + u"\\Shell Folder Backup", u"Desktop",
                 REG_EXPAND_SZ, u"D:\\Old Desktop");
      },
      restore("desktop"));

  // One of the rescue's entry points (the decided one, the forced one, the setting to defaults).
  using RescueCall = bool (*)(const char*, bool, YURescueResult*);
  auto rescueBy = [](RescueCall call, const char* tag, bool dryRun) {
    return [call, tag, dryRun] {
      // Starts zeroed, so a call that fills nothing in yields error=no and a result that still
      // holds no pointers when it is freed.
      YURescueResult r{};
      bool ok = call(tag, dryRun, &r);
      std::string out = Bool(ok) + " action=" + std::to_string(static_cast<int>(r.action)) +
                        " error=" + (r.error != nullptr ? "yes" : "no");
      // Comes after the text is built, since r.error is read for it and the result's memory is
      // released here.
      YUPlatformFreeRescueResult(&r);
      return out;
    };
  };
  auto rescue = [rescueBy](const char* tag, bool dryRun) { return rescueBy(YUPlatformRescueShell, tag, dryRun); };
  add("YUPlatformRescueShell", "desktop, redirected", [] { Redirect("desktop", "public"); }, rescue("desktop", false));
  add("YUPlatformRescueShell", "desktop, redirected, dry run", [] { Redirect("desktop", "public"); },
      rescue("desktop", true));
  add("YUPlatformRescueShell", "desktop, at a recorded path, no root",
      [] {
        AtARecordedPath();
        // Switched off after the redirection, which still needs a root to build the share path.
        G().settings.queryRoot.available = false;
      },
      rescue("desktop", false));
  // Filed under YUPlatformRescueShell although it runs the forced entry point, so the word
  // "forced" in the state is what tells its key from the scenario above.
  add("YUPlatformRescueShell", "desktop, forced, at a recorded path, no root",
      [] {
        AtARecordedPath();
        G().settings.queryRoot.available = false;
      },
      rescueBy(YUPlatformForceRescueShell, "desktop", false));
  add("YUPlatformRescueShellToDefault", "documents, on a share that doesn't answer, no backup",
      [] {
        // Writing the location straight to the registry moves the folder without going through the
        // plugin, so no backup of the original location is recorded.
        SetValue(G().CurrentUserHive(), u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                 u"Personal", REG_EXPAND_SZ, u"\\\\yeltsrv\\Shared Folders\\Docs");
        G().settings.redirectorRunning = false;
      },
      rescueBy(YUPlatformRescueShellToDefault, "documents", false));
  add("YUPlatformRescueShell", "desktop, redirected, Windows XP",
      [] {
        WinXp();
        Redirect("desktop", "public");
      },
      rescue("desktop", false));

  // ----- Plugin callbacks -------------------------------------------------------------------
  add("YUPluginServiceCapabilities", "service", System,
      [] { return Capabilities(YUPluginServiceCapabilities(nullptr, nullptr, FALSE, nullptr)); });
  add("YUPluginUserCapabilities", "user", none,
      [] { return Capabilities(YUPluginUserCapabilities(nullptr, nullptr, FALSE, nullptr)); });

  // The option name is fixed and the value is the text the agent would send. Comparing with FALSE
  // turns the gboolean into a bool for the report.
  auto serviceOption = [](const char* value) {
    return [value] {
      return Bool(YUPluginServiceSetOption(nullptr, nullptr, "linkRootYeltShare", value, nullptr) != FALSE);
    };
  };
  add("YUPluginServiceSetOption", "link 1, no link", System, serviceOption("1"));
  add("YUPluginServiceSetOption", "link 0, link present", PlaceLink,
      serviceOption("0"));

  auto userOption = [](const char* value) {
    return [value] {
      return Bool(YUPluginUserSetOption(nullptr, nullptr, "mapRootYeltShare", value, nullptr) != FALSE);
    };
  };
  add("YUPluginUserSetOption", "map 1, first mapping", none, userOption("1"));
  add("YUPluginUserSetOption", "map 0, mapped", [] { YUPlatformMapRootShare(); }, userOption("0"));

  // Each entry is a tag, 1 for redirect, the length of the share name and the name itself:
  // "public" has 6 characters and "media" 5. The restore below sends 0 and needs no share.
  add("YUPluginRedirectShellRpc", "desktop and downloads, local", none,
      [] { return Rpc("desktop 1 6 public downloads 1 5 media"); });
  add("YUPluginRedirectShellRpc", "desktop restore, redirected", [] { Redirect("desktop", "public"); },
      [] { return Rpc("desktop 0"); });

  {
    Scenario sc;
    sc.op = "YUPluginIdleInit";
    sc.state = "fresh library";
    // Keeps the driver from calling YUPlatformInit and starting COM beforehand, so the
    // initialisation seen is the one this callback does.
    sc.library = false;
    sc.prepare = [] {};
    sc.run = [] {
      gboolean again = YUPluginIdleInit(nullptr);
      // Whether the library came up shows in its folder tag table.
      bool tagFound = yu::YUWin32LookupFolderTag("desktop") != nullptr;
      return std::string(again ? "TRUE" : "FALSE") + " library=" + Bool(tagFound);
    };
    s.push_back(sc);
  }
  for (const char* container : {"olsvc", "olusr"}) {
    Scenario sc;
    sc.op = "YUPluginSetUp";
    sc.state = container;
    sc.library = false;
    sc.prepare = [] {};
    // Captures the pointer by value; the names are literals, so it stays valid after the loop has
    // ended.
    sc.run = [container] { return SetUp(container); };
    s.push_back(sc);
  }
  {
    Scenario sc;
    sc.op = "ToolsOnLoad";
    sc.state = "olusr";
    sc.library = false;
    // A child process gives each run, faulted ones included, a first call of its own. In one
    // process, static state kept from the first run would carry over into the later ones.
    sc.fork = true;
    sc.prepare = [] {};
    sc.run = [] {
      Context context("olusr");
      PluginRegistration* reg = ToolsOnLoad(&context.ctx);
      // Drops the idle start so that it can't run later.
      while (g_idle_remove_by_data(nullptr)) {
      }
      return std::string(reg != nullptr ? "registration" : "null") + " com=" +
             std::to_string(context.ctx.comInitialized);
    };
    s.push_back(sc);
  }
  return s;
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
  // Built on first use and kept for the whole process, so references stay valid. The driver
  // identifies a scenario by its index in this vector.
  static const std::vector<Scenario> all = Build();
  return all;
}

}  // namespace sweep
