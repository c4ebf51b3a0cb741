/*
 * Builds one text from the machine report followed by the guest's folder, session and settings.
 * The account is switched to the user before MachineReport runs and put back under the second
 * lock, which is then held until the text is complete.
 */
#include "show.h"

#include <mutex>

#include "report.h"
#include "text.h"
#include "win32emu/guest.h"

namespace olagent {

namespace {

std::string Pad(std::string s, size_t n) {
  // Only pads, never cuts: a name longer than n stays whole and pushes its value to the right.
  if (s.size() < n) s.resize(n, ' ');
  return s;
}

}  // namespace

std::string ShowGuest(GuestStore& store) {
  win32emu::Guest& g = win32emu::TheGuest();
  // The report is read as the logged-on user, whose HKEY_CURRENT_USER it shows.
  win32emu::Account account;
  {
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    account = g.account;
    g.account = win32emu::Account::User;
  }
  std::string out = MachineReport();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  g.account = account;
  auto line = [&](const std::string& s) { out += s + "\n"; };
  line("");
  line("Guest " + store.Dir());
  line("  user " + Quoted(U8(g.settings.userName)) + ", session " + (store.loggedOn ? "logged on" : "logged off") +
       ", log-offs so far: " + std::to_string(g.logoffs));
  line("");
  line("Settings (olagent guest set NAME VALUE)");
  for (const auto& [name, value] : ListSettings(g, store.tool)) {
    line("  " + Pad(Printable(name), 28) + " " + Printable(value));
  }
  return out;
}

}  // namespace olagent
