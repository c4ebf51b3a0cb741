#include "testkit/kit.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace kit {
namespace {

struct Armed {
  int64_t result = 0;
  int nth = 0;
};

// The mutex isn't recursive, so a function here must not call another one that locks while it
// holds `mu`.
struct State {
  std::mutex mu;
  std::map<std::string, Armed> faults;
  std::map<std::string, int> uses;
  std::vector<TraceEntry> trace;
  std::map<std::string, int> live;
  std::set<std::string> known;
  std::set<std::string> undeclared;
  bool echo = false;
};

State& S() {
  // Built on first use, so a CallCatalog in another library can declare its calls during static
  // initialisation, whatever the load order.
  static State* s = new State;  // never destroyed: stand-ins may trace during exit
  return *s;
}

}  // namespace

bool Fault(const char* call, int64_t* result) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  // Counted before any fault is looked up, so Uses also sees calls that have none armed.
  int use = ++s.uses[call];
  // A name noted here stays noted until ResetAll, even if it is declared later.
  if (s.known.count(call) == 0) s.undeclared.insert(call);
  auto it = s.faults.find(call);
  if (it == s.faults.end()) return false;
  // The fault stays armed after it fires: with nth = 2, uses 1 and 3 answer false and only use 2
  // fails. On false, *result is left untouched.
  if (it->second.nth != 0 && it->second.nth != use) return false;
  *result = it->second.result;
  // Shown before the call's own trace line, so that a reader sees which answer was armed.
  if (s.echo) {
    std::fprintf(stderr, "[fault] %s: use %d answers %lld (0x%x), as armed\n", call, use,
                 static_cast<long long>(*result), static_cast<unsigned>(*result));
  }
  return true;
}

void Trace(const char* call, const std::string& args, const std::string& result) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.trace.push_back({call, args, result});
  if (s.echo) std::fprintf(stderr, "[trace] %s(%s) = %s\n", call, args.c_str(), result.c_str());
}

void Live(const char* kind, int delta) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.live[kind] += delta;
}

void ArmFault(const FaultSpec& spec) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  // A call has one fault at most: arming it again replaces the earlier one and restarts the count
  // that nth is measured against.
  s.faults[spec.call] = {spec.result, spec.nth};
  s.uses[spec.call] = 0;
}

void DisarmFault(const std::string& call) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.faults.erase(call);
}

void DisarmAllFaults() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.faults.clear();
}

int Uses(const std::string& call) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.uses.find(call);
  return it == s.uses.end() ? 0 : it->second;
}

std::vector<TraceEntry> TraceSnapshot() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.trace;
}

void ClearTrace() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.trace.clear();
}

void SetTraceEcho(bool on) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.echo = on;
}

int LiveCount(const std::string& kind) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.live.find(kind);
  return it == s.live.end() ? 0 : it->second;
}

std::vector<std::string> LiveLeaks() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<std::string> out;
  for (const auto& [kind, n] : s.live) {
    // Balanced kinds stay in the map at 0, so they are skipped; a negative count, from more
    // releases than creations, is listed too.
    if (n != 0) out.push_back(kind + "=" + std::to_string(n));
  }
  return out;
}

void ResetLive() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.live.clear();
}

void DeclareCalls(std::initializer_list<const char*> calls) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  for (const char* c : calls) s.known.insert(c);
}

std::vector<std::string> KnownCalls() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return {s.known.begin(), s.known.end()};
}

bool IsKnownCall(const std::string& call) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.known.count(call) != 0;
}

std::vector<std::string> UndeclaredCalls() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return {s.undeclared.begin(), s.undeclared.end()};
}

// Keeps the declared calls, which are registered only once as libraries load, and the echo
// setting.
void ResetAll() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.undeclared.clear();
  s.faults.clear();
  s.uses.clear();
  s.trace.clear();
  s.live.clear();
}

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Utf16ToUtf8Lossy(const char16_t* s, size_t len) {
  if (s == nullptr) return "(null)";
  std::string out;
  for (size_t i = 0; i < len && s[i] != 0; ++i) {
    uint32_t c = s[i];
    // 0 at the end of the range, so a high surrogate cut off by `len` counts as lone.
    const uint32_t next = i + 1 < len ? s[i + 1] : 0;
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16Lossy(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 3 ? (c & 0x07) : extra == 2 ? (c & 0x0F) : extra == 1 ? (c & 0x1F) : c;
    // Catches a stray continuation byte, a lead byte of F8 or more, and a sequence that runs past
    // the end; the loop below then reads nothing beyond the string.
    bool bad = (c >= 0x80 && c < 0xC0) || c >= 0xF8 || i + extra >= s.size() + (extra ? 0 : 1);
    for (int k = 1; !bad && k <= extra; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) bad = true;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (bad) {
      out += u'\uFFFD';
      // Skips one byte only, so that text after a broken lead survives: E2 41 becomes U+FFFD and
      // "A".
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give D83D DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace kit
