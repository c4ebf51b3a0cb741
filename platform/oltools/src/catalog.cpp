// The message catalog: ids "@&!*@*@(key)default" become the domain's translation of key, or
// the default text. Texts handed out are interned and never freed, because callers keep
// them without owning them (the link name is fetched on every request and never released).
//
// Catalog files hold "key = text" lines (UTF-8; blank lines and lines starting with '#'
// are skipped; "\n", "\t" and "\\" in a text stand for a newline, a tab and a backslash).
// A translation becomes a file name in a SYSTEM process, so a catalog is read only when
// no one but its owner can write it and the owner is root or the current user.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "internal.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"
#include "testkit/kit.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace oltools::detail;

namespace {

constexpr char kMarker[] = "@&!*@*@(";
constexpr size_t kMaxCatalogBytes = 1 << 20;

struct CatalogState {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::string> translations;
  std::set<std::string> interned;  // node-based: the texts never move
};

CatalogState& C() {
  static CatalogState* s = new CatalogState;  // never destroyed: texts live to process end
  return *s;
}

const char* Intern(CatalogState& s, const std::string& text) {
  return s.interned.insert(text).first->c_str();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[i + 1];
      if (c == 'n' || c == 't' || c == '\\') {
        out += c == 'n' ? '\n' : c == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// Parses the whole catalog; nothing is loaded unless every line is well-formed.
bool ParseCatalog(const std::string& content, const std::string& path,
                  std::map<std::string, std::string>* entries, std::string* error) {
  size_t pos = 0;
  int lineNo = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    if (nl == std::string::npos) nl = content.size();
    std::string line = Trim(content.substr(pos, nl - pos));
    pos = nl + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (key.empty()) return Fail(error, path + ":" + std::to_string(lineNo) + ": not \"key = text\"");
    std::string text = Unescape(Trim(line.substr(eq + 1)));
    if (Unicode_LengthInCodePoints(key.c_str()) < 0 || Unicode_LengthInCodePoints(text.c_str()) < 0 ||
        text.find('\0') != std::string::npos) {
      return Fail(error, path + ":" + std::to_string(lineNo) + ": not valid UTF-8");
    }
    (*entries)[key] = text;
  }
  return true;
}

#if !defined(_WIN32)
// Reads the file through one descriptor whose owner and mode are checked, so that what is
// checked is what is read.
bool ReadTrustedFile(const std::string& path, std::string* content, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(error, path + ": can't open: " + std::strerror(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail(error, path + ": can't stat: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail(error, path + ": not a regular file");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Fail(error, path + ": refused: writable by others than its owner");
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return Fail(error, path + ": refused: owned by neither root nor the current user");
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxCatalogBytes) {
    return Fail(error, path + ": too large for a catalog");
  }
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    content->append(buf, static_cast<size_t>(n));
    if (content->size() > kMaxCatalogBytes) return Fail(error, path + ": too large for a catalog");
  }
  if (n < 0) return Fail(error, path + ": can't read: " + std::strerror(errno));
  return true;
}
#else
bool ReadTrustedFile(const std::string& path, std::string*, std::string* error) {
  // Who may write a file is a matter of its ACL here, which this build doesn't check.
  return Fail(error, path + ": refused: catalog files can't be checked on this system");
}
#endif

}  // namespace

namespace oltools::detail {
void ResetCatalogForTest() {
  CatalogState& s = C();
  std::lock_guard<std::mutex> lock(s.mu);
  s.translations.clear();
  // The interned texts stay: a caller may still hold one.
}
}  // namespace oltools::detail

extern "C" {

// The text for a message id: the domain's translation of its key, else its default text;
// an id without the marker (or without the ")" that ends the key) is its own text. The
// answer belongs to the library and stays valid until the process ends.
const char* OLTools_GetString(const char* domain, const char* msgid) {
  std::string id = msgid != nullptr ? msgid : "";
  std::string text = id;
  if (id.compare(0, sizeof kMarker - 1, kMarker) == 0) {
    size_t close = id.find(')', sizeof kMarker - 1);
    if (close != std::string::npos) {
      std::string key = id.substr(sizeof kMarker - 1, close - (sizeof kMarker - 1));
      text = id.substr(close + 1);
      CatalogState& s = C();
      std::lock_guard<std::mutex> lock(s.mu);
      auto it = s.translations.find({domain != nullptr ? domain : "", key});
      if (domain != nullptr && it != s.translations.end()) text = it->second;
    }
  }
  const char* result = nullptr;
  {
    CatalogState& s = C();
    std::lock_guard<std::mutex> lock(s.mu);
    result = Intern(s, text);
  }
  kit::Trace("OLTools_GetString", Quote(domain) + ", " + Quote(msgid), Quote(result));
  return result;
}

}  // extern "C"

namespace oltools::test {

void ResetForTest() {
  ResetLogForTest();
  ResetCatalogForTest();
}

bool LoadCatalog(const std::string& domain, const std::string& path, std::string* error) {
  std::string content;
  if (!ReadTrustedFile(path, &content, error)) return false;
  std::map<std::string, std::string> entries;
  if (!ParseCatalog(content, path, &entries, error)) return false;
  CatalogState& s = C();
  std::lock_guard<std::mutex> lock(s.mu);
  for (auto& [key, text] : entries) s.translations[{domain, key}] = text;
  return true;
}

void SetTranslation(const std::string& domain, const std::string& key, const std::string& text) {
  CatalogState& s = C();
  std::lock_guard<std::mutex> lock(s.mu);
  s.translations[{domain, key}] = text;
}

}  // namespace oltools::test
