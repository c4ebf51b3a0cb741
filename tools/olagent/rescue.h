// `olagent rescue`: the user's shell folders put back to their backups without the host,
// for a guest whose host is gone. The same code on both machines: the library runs in
// olagent itself, as the logged-on user, with the share helper olagent links; no container
// is loaded and no host request is made.
#pragma once

#include <string>
#include <vector>

#include "args.h"
#include "yeltUsability.h"

namespace olagent {

// The words after "rescue": folder tags of the folder table (none: all six), --dry-run and
// --json, in any order. False with *why for an unknown tag or option.
bool ParseRescueArguments(const std::vector<std::string>& words, Invocation* inv, std::string* why);

// The library started as the frame starts it (the catalog's log-off texts, then the table);
// false when it didn't start.
bool StartLibrary();
// What the rescue would do with the folder of `tag`: its dry run, the library's own decision,
// made without the session lock since it writes nothing (a folder moved at that instant may
// show its state before or after the move). YU_RESCUE_FAILED when the library can't say.
YURescueAction WouldRescue(const std::string& tag);

// rescue's lines of --help.
std::string RescueUsage();

// Starts the library's table (with the catalog's log-off texts, as the frame does), takes the
// logon session's shell-folder lock and asks the library to put back each folder asked for,
// on the calling thread in an apartment of its own, and releases the lock. Then prints one
// line per folder (tag, where it is, its backup, what was done and, for a folder set back,
// the share where its files stay) and the advice to log off and on again, or with --json one
// object per folder and one for the end. The exit status: 0 when every folder is back or
// left where it is, 1 when the library didn't start, the lock couldn't be had, a set failed,
// a backup was refused or a value couldn't be read.
int Rescue(const Invocation& inv);

}  // namespace olagent
