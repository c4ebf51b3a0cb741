/*
 * Writes to standard output and keeps the first failure: later Out calls then write nothing, and
 * FinishOutput reports it after a last flush.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace olagent {

namespace {

int outError = 0;  // errno of the first failed write to standard output

std::string Failure(const std::string& what, int err) { return "can't write " + what + ": " + std::strerror(err); }

}  // namespace

void Out(std::string_view text, bool flush) {
  if (outError != 0) return;
  // Cleared so an older errno isn't blamed; a failure that sets none becomes EIO, as 0 means no
  // failure.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || (flush && std::fflush(stdout) != 0)) {
    outError = errno != 0 ? errno : EIO;
  }
}

bool FinishOutput(std::string* why) {
  errno = 0;
  if (outError == 0 && std::fflush(stdout) != 0) outError = errno != 0 ? errno : EIO;
  if (outError == 0) return true;
  *why = Failure("the output", outError);
  return false;
}

}  // namespace olagent
