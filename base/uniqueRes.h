// One RAII owner for every handle, interface and C-heap string, so that "released on every
// path" holds by construction. Nothing here knows Windows: the owners of Windows' handles
// and memory are its aliases in winOwners.h, beside the seam.
#pragma once

#include <cstdlib>
#include <utility>

// What an owner does with the none value (T{}) at its end. Most closers are never called with
// none. Some producers ask for the release call on every path, also when they handed out
// nothing (the share helper's roots): such an owner calls its closer exactly once at scope
// exit, whatever it holds then, and can't be moved (a moved-from owner would call it again).
enum class OnNone { kSkip, kRelease };

template <class T, auto Close, OnNone kOnNone = OnNone::kSkip>
class UniqueRes {
 public:
  UniqueRes() = default;
  explicit UniqueRes(T v) noexcept : v_(v) {}
  UniqueRes(UniqueRes&& o) noexcept
    requires(kOnNone == OnNone::kSkip)
      : v_(o.Release()) {}
  UniqueRes& operator=(UniqueRes&& o) noexcept
    requires(kOnNone == OnNone::kSkip)
  {
    Reset(o.Release());
    return *this;
  }
  UniqueRes(const UniqueRes&) = delete;
  UniqueRes& operator=(const UniqueRes&) = delete;
  ~UniqueRes() {
    if constexpr (kOnNone == OnNone::kRelease) {
      Close(Release());
    } else {
      Reset();
    }
  }
  T Get() const noexcept { return v_; }
  T* Put() noexcept {  // out-parameter slot: never leaks
    Reset();
    return &v_;
  }
  [[nodiscard]] T Release() noexcept { return std::exchange(v_, T{}); }
  void Reset(T v = T{}) noexcept {
    if (v_) Close(v_);
    v_ = v;
  }
  explicit operator bool() const noexcept { return v_ != T{}; }

 private:
  T v_{};
};

namespace yu::detail {
inline void FreeCStr(char* p) noexcept { std::free(p); }
}  // namespace yu::detail

using UniqueCStr = UniqueRes<char*, &yu::detail::FreeCStr>;    // UTF-8 strings on the C heap

// A COM interface held for the length of one call. Put() releases first.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }
  I* Get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  I** Put() noexcept {
    Reset();
    return &p_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
  void Reset() noexcept {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};
