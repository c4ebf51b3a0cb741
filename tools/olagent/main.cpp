// olagent: runs the yeltUsability plugin in a container, as the agent service does, and
// delivers the host's requests to it: on Linux in a simulated Windows guest that lasts
// between runs (and inspects and seeds it), on Windows on the machine it runs on.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <glib.h>
#endif

#include "args.h"
#include "commands.h"
#include "output.h"
#include "requests.h"
#include "testkit/kit.h"

namespace olagent {

int Usage(const std::string& why) {
  std::fprintf(stderr, "olagent: %s\nRun 'olagent --help' for the usage.\n", why.c_str());
  return kExitUsage;
}

int FinishRun(int status) {
  std::string why;
  if (FinishOutput(&why)) return status;
  std::fprintf(stderr, "olagent: %s\n", why.c_str());
  return status != kExitOk ? status : kExitFailed;
}

bool ReadAll(const std::string& path, std::string* out, std::string* why) {
  if (path == "-") {
    out->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  // The name is UTF-8; on Windows the stream opens it by its UTF-16 name (a narrow name
  // would go through the ANSI code page).
  // errno holds the system's reason for a failed open or read (a folder opens and then
  // fails to read, EISDIR).
  errno = 0;
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  try {
    if (in) {
      out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.bad()) return true;
    }
  } catch (const std::ios_base::failure&) {
    // libstdc++'s stream buffer throws where the read itself fails; errno says why.
  }
  *why = "can't read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
  return false;
}

int TakeBatch(Invocation* inv) {
  if (!inv->options.batch) return kExitOk;
  std::string text, why;
  if (!ReadAll(*inv->options.batch, &text, &why)) {
    std::fprintf(stderr, "olagent: %s\n", why.c_str());
    return kExitFailed;
  }
  if (!ParseBatch(text, &inv->requests, &why)) return Usage(why);
  return kExitOk;
}

}  // namespace olagent

namespace {

// The command line's words as UTF-8. On Windows argv is in the ANSI code page, so the words
// are taken from the wide command line instead.
std::vector<std::string> CommandLineWords(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  std::vector<std::string> words;
  gchar** utf8 = g_win32_get_command_line();
  for (gchar** a = utf8; a != nullptr && *a != nullptr; ++a) words.emplace_back(*a);
  g_strfreev(utf8);
  return words;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace olagent;
#if !defined(_WIN32)
  // A closed pipe on standard output, or a file past the size limit, is a failed write
  // (EPIPE, EFBIG), reported at the end, not a signal that ends the run before the guest is
  // saved or a half-written file is removed.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  Invocation inv;
  std::string why;
  if (!ParseCommandLine(CommandLineWords(argc, argv), &inv, &why)) return Usage(why);
  if (inv.options.trace) kit::SetTraceEcho(true);
  switch (inv.mode) {
    case Invocation::Mode::Help:
      Out(UsageText());
      return FinishRun(kExitOk);
    case Invocation::Mode::Show:
      return RunShowCommand(inv);
    case Invocation::Mode::Guest:
      return RunGuestCommand(inv);
    case Invocation::Mode::Rescue:
      return RunRescueCommand(inv);
    case Invocation::Mode::Container:
      break;
  }
  return RunContainerCommand(inv);
}
