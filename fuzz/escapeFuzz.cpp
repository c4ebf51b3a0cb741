// Share-name escaping. For any name: the escaped form is one valid Windows file-name
// component (or empty for the empty name), valid UTF-8, and decodes back to the name; the
// share's UNC path is the root, one backslash and that form, so it stays below the root.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzzGuest.h"
#include "sharePaths.h"
#include "yelt/yelt.h"
#include "yelt/yeltTest.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view name) {
  std::fprintf(stderr, "escaping property broken: %s (name of %zu bytes)\n", what, name.size());
  std::abort();
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// One path component that Windows keeps as it is written.
const char* ComponentProblem(std::string_view e) {
  if (e == "." || e == "..") return "a dot name";
  for (char ch : e) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "a control character";
    if (std::strchr("\\/:*?\"<>|%", ch) != nullptr) return "a reserved character";
  }
  if (!e.empty() && (e.back() == '.' || e.back() == ' ')) return "a trailing dot or space";
  if (!ValidUtf8(e)) return "invalid UTF-8";
  return nullptr;
}

void CheckForm(std::string_view name, const std::string& escaped) {
  if (name.empty() != escaped.empty()) Fail("empty exactly when the name is", name);
  if (const char* problem = ComponentProblem(escaped)) Fail(problem, name);
  std::string back;
  if (!yelt::UnescapeShareName(escaped, &back) || back != name) Fail("decode(escape(name)) != name", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzguest::SetUpOnce([] {});
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  CheckForm(name, yelt::EscapeShareName(name));

  // The helper's C interface agrees with it: 0 exactly when nothing changes, and Do writes
  // the same form within the size the caller allocates.
  const int32_t length = static_cast<int32_t>(size);
  const int32_t n = YeltEscape_GetSize(name.data(), length);
  const std::string escaped = yelt::EscapeShareName(name);
  if (n < 0 || (n == 0) != (escaped == name)) Fail("GetSize", name);
  if (n > 0) {
    std::string buf(static_cast<size_t>(n) + 4, '\x7f');
    if (!YeltEscape_Do(name.data(), length, n + 4, buf.data()) || std::string(buf.c_str()) != escaped) Fail("Do", name);
  }

  // The library's UNC path, for the name as a C string (the command cuts it at a NUL).
  const std::string cname(name.substr(0, name.find('\0')));
  char* unc = yu::YeltShareToUncPath(cname.c_str());
  if (unc == nullptr) Fail("no UNC path", name);
  const std::string root = yelt::kDefaultRoot;
  const std::string expected = root + "\\" + yelt::EscapeShareName(cname);
  if (unc != expected || !yu::UncPathHasPrefix(unc, root.c_str())) Fail("UNC path not root + \\ + escaped name", name);
  std::free(unc);
  fuzzguest::Finish();
  return 0;
}
