/*
 * Checks what ComObject gives a class: interface lookup, reference counting, two-step construction
 * and aggregation. Square, with two unrelated interfaces, is the object under test, and Outer
 * wraps one to test aggregation. Creation hands back one reference, which a test either attaches
 * to a ComPtr or releases by hand. Square and Outer count their live instances in g_alive, which
 * the fixture sets to zero before a test and expects to find at zero after it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mezt48/platform/unknown.h"

namespace {

using mezt48::ComObject;
using mezt48::ComPtr;

struct IShape : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("6A1C0B10-0001-4C5E-9A61-3B9E4C000001");
  virtual int Corners() = 0;
};
// Square lists ISquare but not IShape, so its answer for IShape has to come through this chain of
// bases.
struct ISquare : IShape {
  using Base = IShape;
  MEZT48_INTERFACE_ID("6A1C0B10-0002-4C5E-9A61-3B9E4C000001");
  virtual int Side() = 0;
};
struct IColour : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("6A1C0B10-0003-4C5E-9A61-3B9E4C000001");
  virtual int Rgb() = 0;
};
// An identifier the object answers with its IColour pointer (an alias).
constexpr IID IID_IColourAlias = mezt48::MakeGuid("6A1C0B10-0004-4C5E-9A61-3B9E4C000001");
constexpr IID IID_INowhere = mezt48::MakeGuid("6A1C0B10-0005-4C5E-9A61-3B9E4C000001");

// A plain int is enough, because objects are created and destroyed on the test's own thread; the
// worker threads merely take and drop references.
int g_alive = 0;

class Square : public ComObject<Square, ISquare, IColour> {
 public:
  // The code given here comes back from FinalConstruct, which lets a test make creation fail after
  // the constructor has run and the object has been counted.
  explicit Square(HRESULT construct = S_OK) : construct_(construct) { ++g_alive; }
  ~Square() override { --g_alive; }
  HRESULT FinalConstruct() { return construct_; }
  int Corners() override { return 4; }
  int Side() override { return 2; }
  int Rgb() override { return 0xFF0000; }
  // The cast matters: IColour is the second base, so its pointer differs from that of ISquare, and
  // a bare this would lose the adjustment on its way to void*. No reference is added here.
  void* QueryInterfaceExtra(REFIID riid) {
    return IsEqualIID(riid, IID_IColourAlias) ? static_cast<IColour*>(this) : nullptr;
  }

 private:
  HRESULT construct_;
};

class ComObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { g_alive = 0; }
  // Runs after the test body has ended, when its local ComPtrs have released what they held.
  void TearDown() override { EXPECT_EQ(g_alive, 0) << "an object leaked"; }
};

struct QiCase {
  const char* name;
  IID iid;
  HRESULT hr;
  int which;  // 0: none, 1: the ISquare/IShape/IUnknown pointer, 2: the IColour pointer
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface
// rather than TestWithParam.
class QueryInterfaceChain : public ComObjectTest, public ::testing::WithParamInterface<QiCase> {};

TEST_P(QueryInterfaceChain, Answers) {
  Square* s = nullptr;
  ASSERT_EQ(mezt48::CreateComObject(&s), S_OK);
  ComPtr<ISquare> owner;
  // Attach takes over the reference from CreateComObject without adding one, so the count stays 1.
  owner.Attach(s);
  // A non-null start value shows that a refused query sets the pointer to null.
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(s->QueryInterface(GetParam().iid, &p), GetParam().hr);
  void* expected[] = {nullptr, static_cast<ISquare*>(s), static_cast<IColour*>(s)};
  EXPECT_EQ(p, expected[GetParam().which]);
  if (p) {
    // One reference is the owner's and one came with the answer. It must be released through p
    // before the count is back at 1.
    EXPECT_EQ(s->RefCount(), 2u);
    static_cast<IUnknown*>(p)->Release();
  }
  EXPECT_EQ(s->RefCount(), 1u);
}
INSTANTIATE_TEST_SUITE_P(Interfaces, QueryInterfaceChain,
                         ::testing::Values(QiCase{"unknown", IID_IUnknown, S_OK, 1},
                                           QiCase{"derived", ISquare::iid, S_OK, 1},
                                           QiCase{"base_of_derived", IShape::iid, S_OK, 1},
                                           QiCase{"second", IColour::iid, S_OK, 2},
                                           QiCase{"alias", IID_IColourAlias, S_OK, 2},
                                           QiCase{"missing", IID_INowhere, E_NOINTERFACE, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComObjectTest, IdentityIsTheSameFromEveryInterface) {
  Square* s = nullptr;
  ASSERT_EQ(mezt48::CreateComObject(&s), S_OK);
  ComPtr<ISquare> square;
  square.Attach(s);
  ComPtr<IColour> colour;
  ASSERT_EQ(mezt48::QueryInterfaceTo(square.Get(), &colour), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(mezt48::QueryInterfaceTo(square.Get(), &a), S_OK);
  // The query starts from the other interface. COM tells objects apart by their IUnknown pointer,
  // so both routes must end at the same address.
  ASSERT_EQ(mezt48::QueryInterfaceTo(colour.Get(), &b), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(a.Get(), s->GetUnknown());
  EXPECT_EQ(s->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ComObjectTest, ReferenceCountingDeletesOnLastRelease) {
  Square* s = nullptr;
  ASSERT_EQ(mezt48::CreateComObject(&s), S_OK);
  EXPECT_EQ(s->RefCount(), 1u);
  EXPECT_EQ(s->AddRef(), 2u);
  EXPECT_EQ(s->Release(), 1u);
  {
    ComPtr<ISquare> p(s);  // AddRef
    ComPtr<ISquare> q = p;
    ComPtr<ISquare> r = std::move(q);
    EXPECT_EQ(q.Get(), nullptr);
    // s, p and r hold one each. Moving q into r passed its reference on, so the count did not rise
    // for it.
    EXPECT_EQ(s->RefCount(), 3u);
    ISquare* out = nullptr;
    ASSERT_EQ(r.CopyTo(&out), S_OK);
    EXPECT_EQ(s->RefCount(), 4u);
    out->Release();
    ComPtr<IShape> base = r;  // converting copy
    EXPECT_EQ(base->Corners(), 4);
    ComPtr<IColour> colour;
    ASSERT_EQ(r.As(&colour), S_OK);
    EXPECT_EQ(colour->Rgb(), 0xFF0000);
    // Detach gives up the pointer without releasing it. Attaching it again returns the reference
    // to r; otherwise the count would be 2 after the block, not 1.
    ISquare* detached = r.Detach();
    EXPECT_EQ(r.Get(), nullptr);
    r.Attach(detached);
  }
  EXPECT_EQ(s->RefCount(), 1u);
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(s->Release(), 0u);
  EXPECT_EQ(g_alive, 0);
}

TEST_F(ComObjectTest, CountingIsSafeAcrossThreads) {
  Square* s = nullptr;
  ASSERT_EQ(mezt48::CreateComObject(&s), S_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([s] {
      // A pass takes one reference and drops it when c goes out of scope, 40000 pairs over the
      // four threads. The test keeps its own reference throughout, so the count can't reach zero
      // early.
      for (int i = 0; i < 10000; ++i) {
        ComPtr<IColour> c;
        mezt48::QueryInterfaceTo(s->GetUnknown(), &c);
      }
    });
  for (auto& t : threads) t.join();
  // Read after the joins, when no thread is counting any more; a lost update would leave another
  // number than 1.
  EXPECT_EQ(s->RefCount(), 1u);
  s->Release();
}

TEST_F(ComObjectTest, FailedFinalConstructDestroysTheObject) {
  Square* s = reinterpret_cast<Square*>(0x1);
  // The argument after the pointer goes to Square's constructor, and FinalConstruct then returns
  // it.
  EXPECT_EQ(mezt48::CreateComObject(&s, E_OUTOFMEMORY), E_OUTOFMEMORY);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(g_alive, 0);
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(mezt48::CreateComObjectAs<Square>(IColour::iid, &p, E_FAIL), E_FAIL);
  EXPECT_EQ(p, nullptr);
  // A refused interface also destroys the new object.
  EXPECT_EQ(mezt48::CreateComObjectAs<Square>(IID_INowhere, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_alive, 0);
  ASSERT_EQ(mezt48::CreateComObjectAs<Square>(IColour::iid, &p), S_OK);
  EXPECT_EQ(static_cast<IColour*>(p)->Rgb(), 0xFF0000);
  // The interface pointer carries the sole reference, so this release destroys the object, as
  // TearDown confirms.
  static_cast<IColour*>(p)->Release();
}

// An outer object that aggregates a Square: it answers IColour itself
// and hands ISquare / IShape out from the inner object.
class Outer : public ComObject<Outer, IColour> {
 public:
  Outer() { ++g_alive; }
  ~Outer() override { --g_alive; }
  // The inner object learns its outer before any of its interfaces are handed out, so that those
  // delegate from the start. If creating it fails, inner_ stays null.
  HRESULT FinalConstruct() {
    Square* inner = nullptr;
    HRESULT hr = mezt48::CreateComObject(&inner);
    if (FAILED(hr)) return hr;
    inner->SetOuterUnknown(GetUnknown());
    inner_ = inner->InnerUnknown();  // takes over CreateComObject's reference
    return S_OK;
  }
  // Gives back the one reference that keeps the inner object alive. inner_ is null if
  // FinalConstruct failed.
  void OnFinalRelease() {
    if (inner_) inner_->Release();
  }
  int Rgb() override { return 0x00FF00; }
  void* QueryInterfaceExtra(REFIID riid) {
    // The inner object is asked just for the ISquare chain. Its IColour and the alias stay hidden,
    // since Outer has an IColour of its own.
    if (!mezt48::InterfaceChainHas<ISquare>(riid)) return nullptr;
    void* p = nullptr;
    if (FAILED(inner_->QueryInterface(riid, &p))) return nullptr;
    // InternalQueryInterface AddRefs the answer itself; the inner object
    // already counted it on the outer one, so give that reference back.
    Release();
    return p;
  }
  IUnknown* inner_ = nullptr;
};

TEST_F(ComObjectTest, AggregatedObjectDelegatesToTheOuter) {
  Outer* outer = nullptr;
  ASSERT_EQ(mezt48::CreateComObject(&outer), S_OK);
  // Outer and the Square it created in FinalConstruct.
  EXPECT_EQ(g_alive, 2);
  ComPtr<IColour> colour;
  colour.Attach(outer);
  // The inner interface is reached through the outer object...
  ComPtr<ISquare> square;
  ASSERT_EQ(mezt48::QueryInterfaceTo(colour.Get(), &square), S_OK);
  EXPECT_EQ(square->Side(), 2);
  // ...and its IUnknown, AddRef and QueryInterface are the outer object's.
  ComPtr<IUnknown> identity;
  ASSERT_EQ(mezt48::QueryInterfaceTo(square.Get(), &identity), S_OK);
  EXPECT_EQ(identity.Get(), outer->GetUnknown());
  ComPtr<IColour> back;
  ASSERT_EQ(mezt48::QueryInterfaceTo(square.Get(), &back), S_OK);
  EXPECT_EQ(back->Rgb(), 0x00FF00) << "IColour comes from the outer object, not the inner one";
  EXPECT_EQ(outer->RefCount(), 4u);  // colour, square, identity, back
  // The non-delegating IUnknown of the inner object answers for itself.
  IUnknown* innerUnknown = outer->inner_;
  void* p = nullptr;
  ASSERT_EQ(innerUnknown->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, innerUnknown);
  // This query counted on the inner object itself, so its reference goes back there and the outer
  // count is unaffected.
  innerUnknown->Release();
  ASSERT_EQ(innerUnknown->QueryInterface(IColour::iid, &p), S_OK);
  // 0xFF0000 is Square's colour, where Outer answers 0x00FF00: asked directly, the inner object
  // gives out its own IColour.
  EXPECT_EQ(static_cast<IColour*>(p)->Rgb(), 0xFF0000);
  EXPECT_EQ(outer->RefCount(), 5u) << "the inner object counts on the outer one";
  // The pointer came from the inner object, but its Release delegates, so it is the outer count
  // that falls from 5 to 4.
  static_cast<IColour*>(p)->Release();
  EXPECT_EQ(outer->RefCount(), 4u);
}

}  // namespace
