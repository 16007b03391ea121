// Engine object creation: ClassObjectLookup hands out one class factory per creatable class
// (dataset, cursor, packet reader, packet writer); the factory creates the object and asks it
// for the requested interface. Every engine object in the library is created this way.
#pragma once

#include <cstdint>

#include "core/object_model.hpp"
#include "core/status_codes.hpp"

namespace ostrel {

// IClassFactory: slots 0 to 2 of IUnknownBase, then create instance and lock server.
class IClassFactory : public IUnknownBase {
 public:
  // `outer` is accepted only together with the IUnknown id, and then ignored.
  virtual HResult CreateInstance(IUnknownBase* outer, const Guid& iid, void** out) = 0;  // 3
  virtual HResult LockServer(bool lock) = 0;                                             // 4

 protected:
  ~IClassFactory() = default;
};

// The factory base: reference counting, the factory's own query interface and the creation
// steps. Subclasses only construct their object.
class DS_Factory : public IClassFactory {
 public:
  DS_Factory() = default;
  DS_Factory(const DS_Factory&) = delete;
  DS_Factory& operator=(const DS_Factory&) = delete;

  // Answers IUnknown and IClassFactory; any other id gives CLASS_E_CLASSNOTAVAILABLE.
  HResult QueryInterface(const Guid& iid, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  HResult CreateInstance(IUnknownBase* outer, const Guid& iid, void** out) override;
  HResult LockServer(bool lock) override;

 protected:
  virtual ~DS_Factory() = default;
  // A new object with reference count 0, or null when it cannot be allocated.
  virtual IUnknownBase* construct() = 0;

 private:
  std::uint32_t refCount_ = 0;
};

class DSBASE_Factory final : public DS_Factory {
 protected:
  IUnknownBase* construct() override;
};

class DSCursor_Factory final : public DS_Factory {
 protected:
  IUnknownBase* construct() override;
};

class DATAPACKETREAD_Factory final : public DS_Factory {
 protected:
  IUnknownBase* construct() override;
};

class DATAPACKETWRITE_Factory final : public DS_Factory {
 protected:
  IUnknownBase* construct() override;
};

// The factory of class `clsid`, asked for `iid` (normally IClassFactory). E_INVALIDARG for a
// null out, CLASS_E_CLASSNOTAVAILABLE for an unknown class, E_OUTOFMEMORY when the factory
// cannot be allocated, or the factory's query interface failure.
HResult ClassObjectLookup(const Guid& clsid, const Guid& iid, void** out);

// Lookup plus create instance plus release of the factory: a new object of class `clsid`
// answering `iid`, with one reference owned by the caller.
HResult createEngineObject(const Guid& clsid, const Guid& iid, void** out);

// Typed form for the library's own callers.
template <class Interface>
HResult createEngineObject(const Guid& clsid, const Guid& iid, RefPtr<Interface>& out) {
  void* object = nullptr;
  const HResult hr = createEngineObject(clsid, iid, &object);
  out = RefPtr<Interface>::adopt(hr == hresult::kOk ? static_cast<Interface*>(object) : nullptr);
  return hr;
}

}  // namespace ostrel
