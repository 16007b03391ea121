// The engine's object model: class and interface ids, the reference-counted base of every
// engine object, the intrusive smart pointer that holds references inside the library, and the
// module counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace ostrel {

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.data4[i] != b.data4[i]) return false;
    return true;
  }
};

// {9E8D2FAx-591C-11D0-BF52-0020AF32BD64}: the engine's ids differ only in the digit x.
inline constexpr Guid engineGuid(std::uint32_t x) {
  return Guid{0x9E8D2FA0u | (x & 0xFu), 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
}

inline constexpr Guid kIID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kCLSID_DSBase = engineGuid(1);
inline constexpr Guid kIID_IDSBase = engineGuid(2);
inline constexpr Guid kCLSID_DSCursor = engineGuid(3);
inline constexpr Guid kIID_IDSCursor = engineGuid(4);
inline constexpr Guid kCLSID_DSWriter = engineGuid(5);
inline constexpr Guid kIID_IDSWriter = engineGuid(6);
inline constexpr Guid kCLSID_DSReader = engineGuid(7);
inline constexpr Guid kIID_IDSReader = engineGuid(8);

using HResult = std::uint32_t;

// Slots 0 to 2 of every operation table.
class IUnknownBase {
 public:
  virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknownBase() = default;  // objects are destroyed only by Release
};

// Live engine objects and server locks; the library can unload when both are 0.
class ModuleCounters {
 public:
  static void objectCreated() { objects_.fetch_add(1, std::memory_order_relaxed); }
  static void objectDestroyed() { objects_.fetch_sub(1, std::memory_order_relaxed); }
  static void lockServer(bool lock) {
    if (lock) {
      locks_.fetch_add(1, std::memory_order_relaxed);
    } else {
      long v = locks_.load(std::memory_order_relaxed);
      while (v > 0 && !locks_.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) {
      }
    }
  }
  static long liveObjects() { return objects_.load(std::memory_order_relaxed); }
  static long serverLocks() { return locks_.load(std::memory_order_relaxed); }
  static bool canUnload() { return liveObjects() == 0 && serverLocks() == 0; }

 private:
  static inline std::atomic<long> objects_{0};
  static inline std::atomic<long> locks_{0};
};

// Implements slots 0 to 2 for a class `Derived` that offers the single interface `Interface`
// under `iid` (and IUnknown). The count starts at 0; the creator raises it to 1 through
// QueryInterface. Release at 0 deletes the object. Counts the object in the module counters.
template <class Derived, class Interface>
class RefCountedObject : public Interface {
 public:
  RefCountedObject() { ModuleCounters::objectCreated(); }
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;

  HResult QueryInterface(const Guid& iid, void** out) override {
    void* found = nullptr;
    if (iid == Derived::kInterfaceId || iid == kIID_IUnknown)
      found = static_cast<Interface*>(this);
    else
      found = otherInterface(iid);
    if (found) {
      if (out) *out = found;
      AddRef();
      return 0;
    }
    if (out) *out = nullptr;
    return 0x80004002u;  // E_NOINTERFACE
  }
  std::uint32_t AddRef() override { return ++refCount_; }
  std::uint32_t Release() override {
    if (refCount_ > 0) --refCount_;
    const std::uint32_t now = refCount_;
    if (now == 0) delete static_cast<Derived*>(this);
    return now;
  }
  std::uint32_t refCount() const { return refCount_; }

 protected:
  virtual ~RefCountedObject() { ModuleCounters::objectDestroyed(); }
  // A further interface the object offers under `iid` besides its own (the fast-path surfaces
  // between the layers, declared in src/core), or null. The caller of QueryInterface takes a
  // reference as for the object's own interface.
  virtual void* otherInterface(const Guid& /*iid*/) { return nullptr; }

 private:
  std::uint32_t refCount_ = 0;
};

// Intrusive reference holder for engine objects.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit RefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  // Adopts a reference the caller already owns (for example from QueryInterface).
  static RefPtr adopt(T* p) {
    RefPtr r;
    r.p_ = p;
    return r;
  }
  RefPtr(const RefPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  RefPtr& operator=(RefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~RefPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases the held object and exposes the slot.
  T** put() {
    reset();
    return &p_;
  }
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

}  // namespace ostrel
