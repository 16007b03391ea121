// Class factories of the four creatable engine classes and the lookup that hands them out.
#include "engine/class_factory.hpp"

#include <new>

#include "engine/dsbase.hpp"
#include "index/ds_cursor.hpp"
#include "packet/binary/ds_datapacket.hpp"
#include "packet/binary/ds_extract.hpp"
#include "packet/xml/xml_path_factory.hpp"

namespace ostrel {
namespace {

// The engine objects live in the library's own heap; an allocation failure (including one
// inside a constructor) becomes a null object rather than an exception.
template <class T>
T* constructObject() {
  try {
    return new T;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Readers and writers serve the XML form through packet/xml's paths.
template <class T>
IUnknownBase* constructPacketObject() {
  T* object = constructObject<T>();
  if (object) object->setXmlPathFactory(&xml::xmlPathFactory());
  return object;
}

template <class Factory>
DS_Factory* newFactory() {
  // The factory starts with a reference count of 0; the first successful QueryInterface gives it
  // its first reference.
  return new (std::nothrow) Factory;
}

}  // namespace

HResult DS_Factory::QueryInterface(const Guid& iid, void** out) {
  if (!out) return hresult::kInvalidArg;
  if (iid == kIID_IUnknown || iid == kIID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return hresult::kOk;
  }
  *out = nullptr;
  return hresult::kClassNotAvailable;
}

std::uint32_t DS_Factory::AddRef() { return ++refCount_; }

std::uint32_t DS_Factory::Release() {
  // A Release on a factory that was never referenced stays at 0 instead of wrapping around, and
  // still deletes it.
  if (refCount_ > 0) --refCount_;
  // Kept in a local because refCount_ is gone after the delete.
  const std::uint32_t now = refCount_;
  if (now == 0) delete this;
  return now;
}

HResult DS_Factory::CreateInstance(IUnknownBase* outer, const Guid& iid, void** out) {
  if (!out) return hresult::kInvalidArg;
  *out = nullptr;
  if (outer && !(iid == kIID_IUnknown)) return hresult::kNoAggregation;
  IUnknownBase* object = construct();
  if (!object) return hresult::kOutOfMemory;
  // The new object has no reference yet, so a successful query supplies the one the caller will
  // own.
  const HResult hr = object->QueryInterface(iid, out);
  if (hr != hresult::kOk) {
    // The count is still 0: one reference taken and dropped destroys the object.
    object->AddRef();
    object->Release();
    *out = nullptr;
  }
  return hr;
}

HResult DS_Factory::LockServer(bool lock) {
  ModuleCounters::lockServer(lock);
  return hresult::kOk;
}

IUnknownBase* DSBASE_Factory::construct() { return constructObject<DSBASE>(); }
IUnknownBase* DSCursor_Factory::construct() { return constructObject<DSCursor>(); }
IUnknownBase* DATAPACKETREAD_Factory::construct() { return constructPacketObject<DSEXTRACT>(); }
IUnknownBase* DATAPACKETWRITE_Factory::construct() { return constructPacketObject<DSDATAPACKET>(); }

// Creates a fresh factory on each call and keeps no pointer to it, so its lifetime rests wholly on
// the references handed out.
HResult ClassObjectLookup(const Guid& clsid, const Guid& iid, void** out) {
  if (!out) return hresult::kInvalidArg;
  DS_Factory* factory = nullptr;
  if (clsid == kCLSID_DSBase) {
    factory = newFactory<DSBASE_Factory>();
  } else if (clsid == kCLSID_DSCursor) {
    factory = newFactory<DSCursor_Factory>();
  } else if (clsid == kCLSID_DSReader) {
    factory = newFactory<DATAPACKETREAD_Factory>();
  } else if (clsid == kCLSID_DSWriter) {
    factory = newFactory<DATAPACKETWRITE_Factory>();
  } else {
    *out = nullptr;
    return hresult::kClassNotAvailable;
  }
  if (!factory) {
    *out = nullptr;
    return hresult::kOutOfMemory;
  }
  const HResult hr = factory->QueryInterface(iid, out);
  if (hr != hresult::kOk) {
    // A failed query left the count at 0. Raising it to 1 and releasing it deletes the factory,
    // whose protected destructor rules out a plain delete here.
    factory->AddRef();
    factory->Release();
  }
  return hr;
}

HResult createEngineObject(const Guid& clsid, const Guid& iid, void** out) {
  if (!out) return hresult::kInvalidArg;
  *out = nullptr;
  void* f = nullptr;
  const HResult hr = ClassObjectLookup(clsid, kIID_IClassFactory, &f);
  if (hr != hresult::kOk) return hr;
  // The cast from void* is valid because DS_Factory::QueryInterface stored the pointer as an
  // IClassFactory*; storing another base type there would break this line.
  auto* factory = static_cast<IClassFactory*>(f);
  const HResult created = factory->CreateInstance(nullptr, iid, out);
  // Drops the only reference and so deletes the factory, whether or not the object was created.
  // The new object does not depend on it.
  factory->Release();
  return created;
}

}  // namespace ostrel
