// olagent's output: standard output with every write checked, and files that are written
// whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace olagent {

// Writes to standard output. After the first failed write the rest is dropped and the
// failure is kept (its errno) for FinishOutput. `flush`: the text is passed on now (one
// answer of a batch, as it comes).
void Out(std::string_view text, bool flush = false);
// Flushes standard output. False with *why ("can't write the output: <system message>")
// when a write or the flush failed.
bool FinishOutput(std::string* why);

// Writes `data` to `path`. A regular file (or a new one) is written beside it and renamed
// over it once complete, so a failed write leaves the old file, or none, and nothing else;
// anything else (a device, a pipe) is written in place. False with *why
// ("can't write PATH: <system message>"). Linux only (simulated/wholeFile.cpp).
bool WriteWholeFile(const std::string& path, std::string_view data, std::string* why);
// Writes all of `data` to the file descriptor; 0, or the errno of the write that failed (a
// write that takes nothing counts as a full disk). Linux only (simulated/wholeFile.cpp).
int WriteAll(int fd, std::string_view data);

}  // namespace olagent
