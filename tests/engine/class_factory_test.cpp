// Object creation through ClassObjectLookup and the class factories, with their result codes.
#include "engine/class_factory.hpp"

#include <gtest/gtest.h>

#include "core/interfaces.hpp"

namespace ostrel {
namespace {

// One class id with the interface its objects are asked for. A new row in kClasses puts another
// class through the whole create, count and destroy check of CreatesEachClassWithOneReference.
struct ClassCase {
  Guid clsid;
  Guid iid;
};
const ClassCase kClasses[] = {{kCLSID_DSBase, kIID_IDSBase},
                              {kCLSID_DSCursor, kIID_IDSCursor},
                              {kCLSID_DSReader, kIID_IDSReader},
                              {kCLSID_DSWriter, kIID_IDSWriter}};

// Takes over the reference the lookup hands out through adopt, so the holder's release is the
// matching one. A failed lookup only records a failure here and the function still returns, so
// callers test the result with ASSERT_TRUE before using it.
RefPtr<IClassFactory> factoryOf(const Guid& clsid) {
  void* out = nullptr;
  EXPECT_EQ(ClassObjectLookup(clsid, kIID_IClassFactory, &out), hresult::kOk);
  return RefPtr<IClassFactory>::adopt(static_cast<IClassFactory*>(out));
}

TEST(ClassFactory, LookupResultCodes) {
  EXPECT_EQ(ClassObjectLookup(kCLSID_DSBase, kIID_IClassFactory, nullptr), hresult::kInvalidArg);
  // Interface ids and foreign ids are not classes.
  for (const Guid& id : {engineGuid(2), engineGuid(0), engineGuid(9), kIID_IUnknown}) {
    // Starts as a non-null dummy so that the null check below proves the lookup cleared it; a null
    // start would pass even if the failing call never touched the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ClassObjectLookup(id, kIID_IClassFactory, &out), hresult::kClassNotAvailable);
    EXPECT_EQ(out, nullptr);
  }
  // A factory asked for an engine interface answers "class not available", not "no interface".
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(ClassObjectLookup(kCLSID_DSBase, kIID_IDSBase, &out), hresult::kClassNotAvailable);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(ClassObjectLookup(kCLSID_DSBase, kIID_IUnknown, &out), hresult::kOk);
  // This reference sits in a raw pointer that no holder owns, so it has to be released by hand or
  // the factory leaks.
  static_cast<IUnknownBase*>(out)->Release();
}

TEST(ClassFactory, FactoryQueryInterface) {
  RefPtr<IClassFactory> f = factoryOf(kCLSID_DSCursor);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->QueryInterface(kIID_IClassFactory, nullptr), hresult::kInvalidArg);
  void* out = nullptr;
  ASSERT_EQ(f->QueryInterface(kIID_IUnknown, &out), hresult::kOk);
  // Identity is compared on the IUnknownBase address. The cast to that base comes before the one
  // to void*, since a void* keeps whatever address it was made from and can't be adjusted
  // afterwards.
  EXPECT_EQ(out, static_cast<void*>(static_cast<IUnknownBase*>(f.get())));
  EXPECT_EQ(f->Release(), 1u);  // the reference QueryInterface added
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->QueryInterface(kIID_IDSCursor, &out), hresult::kClassNotAvailable);
  EXPECT_EQ(out, nullptr);
}

TEST(ClassFactory, CreatesEachClassWithOneReference) {
  for (const ClassCase& c : kClasses) {
    // Read before the factory exists, yet one creation must raise it by exactly 1 and the last
    // release must bring it back while f is still held. The factory itself therefore must not
    // count as a live object.
    const long before = ModuleCounters::liveObjects();
    RefPtr<IClassFactory> f = factoryOf(c.clsid);
    ASSERT_TRUE(f);
    void* out = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, c.iid, &out), hresult::kOk);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ModuleCounters::liveObjects(), before + 1);
    auto* object = static_cast<IUnknownBase*>(out);
    // AddRef answering 2 shows that CreateInstance handed over exactly one reference. The two
    // releases then give back the added one and the original, and object must not be touched after
    // the second.
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);  // destroyed
    EXPECT_EQ(ModuleCounters::liveObjects(), before);
  }
}

TEST(ClassFactory, CreateInstanceResultCodes) {
  RefPtr<IClassFactory> f = factoryOf(kCLSID_DSBase);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->CreateInstance(nullptr, kIID_IDSBase, nullptr), hresult::kInvalidArg);

  // Aggregation is refused for any id but IUnknown; with IUnknown the outer object is ignored.
  RefPtr<IClassFactory> outerHolder = factoryOf(kCLSID_DSCursor);
  // Any non-null object serves as the outer one, so a second factory is used; outerHolder keeps it
  // alive during both calls.
  IUnknownBase* outer = outerHolder.get();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->CreateInstance(outer, kIID_IDSBase, &out), hresult::kNoAggregation);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(f->CreateInstance(outer, kIID_IUnknown, &out), hresult::kOk);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(static_cast<IUnknownBase*>(out)->Release(), 0u);

  // An interface the object does not offer: the new object is destroyed again.
  const long before = ModuleCounters::liveObjects();
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->CreateInstance(nullptr, kIID_IDSCursor, &out), hresult::kNoInterface);
  EXPECT_EQ(out, nullptr);
  // An unchanged count shows that the object built for the refused request did not stay behind.
  EXPECT_EQ(ModuleCounters::liveObjects(), before);
}

TEST(ClassFactory, LockServerCountsAndNeverGoesBelowZero) {
  RefPtr<IClassFactory> f = factoryOf(kCLSID_DSWriter);
  ASSERT_TRUE(f);
  const long before = ModuleCounters::serverLocks();
  EXPECT_EQ(f->LockServer(true), hresult::kOk);
  EXPECT_EQ(ModuleCounters::serverLocks(), before + 1);
  EXPECT_FALSE(ModuleCounters::canUnload());
  EXPECT_EQ(f->LockServer(false), hresult::kOk);
  // The second unlock has no lock of its own. Starting at 0 the count goes 1, 0 and stays 0;
  // starting at 2 it goes 3, 2, 1, which is the before - 1 expected below.
  EXPECT_EQ(f->LockServer(false), hresult::kOk);
  EXPECT_EQ(ModuleCounters::serverLocks(), before > 0 ? before - 1 : 0);
}

TEST(ClassFactory, TypedCreation) {
  RefPtr<TDSBASE> ds;
  ASSERT_EQ(createEngineObject(kCLSID_DSBase, kIID_IDSBase, ds), hresult::kOk);
  ASSERT_TRUE(ds);
  RefPtr<TDSCursor> cursor;
  // The class exists but its objects don't offer the cursor interface, so the code is kNoInterface
  // as with CreateInstance, and the typed holder must stay empty.
  EXPECT_EQ(createEngineObject(kCLSID_DSBase, kIID_IDSCursor, cursor), hresult::kNoInterface);
  EXPECT_FALSE(cursor);
}

}  // namespace
}  // namespace ostrel
