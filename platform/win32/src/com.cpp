// COM start-up per thread, object creation for the classes the guest registers, and the
// task allocator.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "internal.h"

namespace win32emu {
namespace {

constexpr HRESULT kClassNoAggregation = static_cast<HRESULT>(0x80040110u);  // CLASS_E_NOAGGREGATION

// One entry per thread that called CoInitializeEx successfully and has not balanced it.
struct Apartment {
  int inits = 0;
  DWORD model = COINIT_APARTMENTTHREADED;
};

std::map<std::thread::id, Apartment>& Apartments() {
  static auto* m = new std::map<std::thread::id, Apartment>;
  return *m;
}

// Blocks handed out by CoTaskMemAlloc, so a free of anything else is caught.
struct TaskMem {
  std::mutex mu;
  std::set<void*> blocks;
};

TaskMem& Tm() {
  static auto* t = new TaskMem;
  return *t;
}

}  // namespace

namespace detail {

bool ComInitializedOnThisThread() {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  auto it = Apartments().find(std::this_thread::get_id());
  return it != Apartments().end() && it->second.inits > 0;
}

bool ComApartmentIsSingleThreaded() {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  auto it = Apartments().find(std::this_thread::get_id());
  return it != Apartments().end() && it->second.model == COINIT_APARTMENTTHREADED;
}

void ResetCom() {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  Apartments().clear();
}

}  // namespace detail
}  // namespace win32emu

using namespace win32emu;

extern "C" {

// S_OK the first time on a thread, S_FALSE again with the same model (also counted), and
// RPC_E_CHANGED_MODE (not counted) for the other model.
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  const std::string args = std::string(pvReserved ? "reserved" : "null") + ", " + kit::Hex(dwCoInit);
  auto done = [&](HRESULT hr) {
    kit::Trace("CoInitializeEx", args, Hr(hr));
    return hr;
  };
  int64_t r = 0;
  if (kit::Fault("CoInitializeEx", &r)) return done(static_cast<HRESULT>(r));
  if (pvReserved) return done(E_INVALIDARG);
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  Apartment& a = Apartments()[std::this_thread::get_id()];
  if (a.inits == 0) {
    a.model = model;
    a.inits = 1;
    return done(S_OK);
  }
  if (a.model != model) return done(RPC_E_CHANGED_MODE);
  ++a.inits;
  return done(S_FALSE);
}

void WINAPI CoUninitialize(void) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  auto it = Apartments().find(std::this_thread::get_id());
  if (it != Apartments().end() && --it->second.inits <= 0) Apartments().erase(it);
  kit::Trace("CoUninitialize", "", "");
}

// The guest registers two in-process classes: the known-folder manager and the shell link.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv) {
  const std::string args = detail::GuidText(rclsid) + ", " + (pUnkOuter ? "outer" : "null") +
                           ", " + kit::Hex(dwClsContext) + ", " + detail::GuidText(riid);
  auto done = [&](HRESULT hr) {
    kit::Trace("CoCreateInstance", args, Hr(hr));
    return hr;
  };
  if (ppv) *ppv = nullptr;
  int64_t r = 0;
  if (kit::Fault("CoCreateInstance", &r)) return done(static_cast<HRESULT>(r));
  if (!ppv) return done(E_POINTER);
  if (!detail::ComInitializedOnThisThread()) return done(CO_E_NOTINITIALIZED);
  if (pUnkOuter) return done(kClassNoAggregation);
  const bool known = rclsid == CLSID_KnownFolderManager || rclsid == CLSID_ShellLink;
  if (!known || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) return done(REGDB_E_CLASSNOTREG);
  HRESULT hr = rclsid == CLSID_KnownFolderManager ? detail::CreateKnownFolderManager(riid, ppv)
                                                  : detail::CreateShellLinkObject(riid, ppv);
  return done(hr);
}

LPVOID WINAPI CoTaskMemAlloc(size_t cb) {
  int64_t r = 0;
  if (kit::Fault("CoTaskMemAlloc", &r)) {
    kit::Trace("CoTaskMemAlloc", std::to_string(cb), "null");
    return nullptr;
  }
  void* p = std::malloc(cb ? cb : 1);
  if (!p) return nullptr;
  {
    std::lock_guard<std::mutex> lock(Tm().mu);
    Tm().blocks.insert(p);
  }
  kit::Live("CoTaskMem", +1);
  kit::Trace("CoTaskMemAlloc", std::to_string(cb), "block");
  return p;
}

// Null is accepted; a block that CoTaskMemAlloc did not hand out is heap corruption on
// Windows, so it ends the process here, loudly.
void WINAPI CoTaskMemFree(LPVOID pv) {
  kit::Trace("CoTaskMemFree", pv ? "block" : "null", "");
  if (!pv) return;
  {
    std::lock_guard<std::mutex> lock(Tm().mu);
    if (Tm().blocks.erase(pv) == 0) {
      std::fprintf(stderr, "CoTaskMemFree: %p was not allocated by CoTaskMemAlloc\n", pv);
      std::abort();
    }
  }
  kit::Live("CoTaskMem", -1);
  std::free(pv);
}

}  // extern "C"
