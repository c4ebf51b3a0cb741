// Files written whole or not at all (the simulated guest's export).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace olagent {

namespace {

std::string Failure(const std::string& what, int err) { return "can't write " + what + ": " + std::strerror(err); }

// Closes fd; 0, or the errno of close (a file system may report a failed write only there).
int CloseChecked(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

}  // namespace

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

bool WriteWholeFile(const std::string& path, std::string_view data, std::string* why) {
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return (*why = Failure(path, errno)), false;
    int err = WriteAll(fd, data);
    int closeErr = CloseChecked(fd);
    if (err == 0) err = closeErr;
    if (err != 0) return (*why = Failure(path, err)), false;
    return true;
  }
  // Through a symlink the file it names is replaced, not the link.
  std::string target = path;
  if (exists) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  std::string temp = target + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return (*why = Failure(path, errno)), false;
  // The mode a plain create would give, or the old file's.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
  int err = WriteAll(fd, data);
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  int closeErr = CloseChecked(fd);
  if (err == 0) err = closeErr;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    *why = Failure(path, err);
    return false;
  }
  return true;
}

}  // namespace olagent
