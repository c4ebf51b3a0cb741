// The guest that lasts: a folder that holds one emulated guest between runs.
//
//   DIR/lock            flock()ed by every run (shared to read, exclusive to change)
//   DIR/state           symlink to the current generation, replaced atomically on save
//   DIR/state.N/        settings.json, session.json, files.json, hklm.reg, user.reg, system.reg,
//                       and manifest.json (each file's size and SHA-256), written last
//   DIR/drives/         the guest's drives (C/ is C:\), written in place by the emulation
//
// A save writes a whole new generation, flushes it, and then swaps the symlink with one
// rename(), so a crash or a full disk leaves the previous generation in place. A load checks
// the files against the manifest and refuses a generation that isn't what was saved.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "manifest.h"
#include "settings.h"

namespace olagent {

// $XDG_STATE_HOME/olagent/guest, or ~/.local/state/olagent/guest.
std::string DefaultGuestDir();

class GuestStore {
 public:
  enum class Access { Read, Write };
  GuestStore() = default;
  ~GuestStore();
  GuestStore(const GuestStore&) = delete;
  GuestStore& operator=(const GuestStore&) = delete;

  // Locks the folder (creating it when missing) and loads the guest into TheGuest(); a
  // folder without a guest gets the default guest, and *created says so. A damaged guest
  // gives false and *why (file and fault) and is left as it is.
  bool Open(const std::string& dir, Access access, bool* created, std::string* why);
  // Replaces the guest with the default one (the folder is locked for writing first). A
  // current generation that doesn't load is kept aside, and *kept says why and where.
  bool Reset(const std::string& dir, std::string* why, std::string* kept);
  // Writes the guest when it differs from what was loaded or last saved.
  bool Save(std::string* why);

  const std::string& Dir() const { return dir_; }
  ToolSettings tool;
  // The user's logon session: false after a log-off, until the next run logs on again.
  bool loggedOn = true;

 private:
  // A generation's files: name → bytes (shared: the registry's unread values point into them).
  using Files = std::map<std::string, std::shared_ptr<const std::string>>;
  bool Lock(Access access, std::string* why);
  bool Load(std::string* why);
  // Load, and on a damaged guest a way out that keeps it.
  bool LoadOrSayWayOut(std::string* why);
  void ClearHives();
  bool LoadSavedHives(const Files& files);
  bool CreateDefault(std::string* why);
  Files Image();
  bool Unchanged(const Files& image) const;
  bool Commit(const Files& image, std::string* why);

  std::string dir_;
  int lockFd_ = -1;
  int64_t generation_ = 0;
  std::string generationName_;  // the current generation's folder as named ("state.N"), or ""
  bool hasManifest_ = false;    // whether the current generation records what it holds
  Files saved_;                 // what the current generation holds, or the guest as loaded
  std::map<std::string, FileSum> sums_;  // its manifest's records, when they describe saved_
};

}  // namespace olagent
