#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "com/implements.h"
#include "com/module.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace {

using zarvo::com::ComPtr;
using zarvo::com::Implements;
using zarvo::com::Make;

constexpr IID IID_IShape = zarvo::com::ParseGuid("{6A1F0C4E-2F52-4C7E-9D0B-6B3C21E1A001}");
constexpr IID IID_ISolid = zarvo::com::ParseGuid("{6A1F0C4E-2F52-4C7E-9D0B-6B3C21E1A002}");
constexpr IID IID_IColored = zarvo::com::ParseGuid("{6A1F0C4E-2F52-4C7E-9D0B-6B3C21E1A003}");

struct IShape : IUnknown {
  virtual int Sides() = 0;
};
struct ISolid : IShape {
  virtual int Faces() = 0;
};
struct IColored : IUnknown {
  virtual int Color() = 0;
};

}  // namespace

ZARVO_INTERFACE(IShape, IUnknown, IID_IShape);
ZARVO_INTERFACE(ISolid, IShape, IID_ISolid);
ZARVO_INTERFACE(IColored, IUnknown, IID_IColored);

namespace {

class Cube : public Implements<Cube, ISolid, IColored> {
 public:
  explicit Cube(bool* destroyed) : destroyed_(destroyed) {}
  ~Cube() { *destroyed_ = true; }
  int Sides() override { return 4; }
  int Faces() override { return 6; }
  int Color() override { return 7; }

 private:
  zarvo::com::ModuleReference module_;
  bool* destroyed_;
};

TEST(ObjectBase, AnswersListedInterfacesAndTheirBasesWithOneIdentity) {
  bool destroyed = false;
  {
    ComPtr<Cube> cube = Make<Cube>(&destroyed);
    EXPECT_EQ(zarvo::com::ThisModule().value(), 1);
    ComPtr<IShape> shape = cube.as<IShape>();
    ComPtr<IColored> colored = cube.as<IColored>();
    EXPECT_EQ(shape->Sides(), 4);
    EXPECT_EQ(colored->Color(), 7);
    EXPECT_EQ(shape.as<IUnknown>().get(), colored.as<IUnknown>().get());
    EXPECT_FALSE(cube.try_as<IClassFactory>());
    EXPECT_THROW(cube.as<IClassFactory>(), zarvo::com::HResultError);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(zarvo::com::ThisModule().value(), 0);
}

// A cube that promises to stay on its apartment's thread: it counts
// without atomic instructions, with the same results.
class ApartmentCube : public Implements<ApartmentCube, ISolid> {
 public:
  using ThreadingModel = zarvo::com::ApartmentThreaded;
  explicit ApartmentCube(bool* destroyed) : destroyed_(destroyed) {}
  ~ApartmentCube() { *destroyed_ = true; }
  int Sides() override { return 4; }
  int Faces() override { return 6; }

 private:
  bool* destroyed_;
};

template <typename Object>
class ObjectCount : public ::testing::Test {};
using BothThreadingModels = ::testing::Types<Cube, ApartmentCube>;
TYPED_TEST_SUITE(ObjectCount, BothThreadingModels);

TYPED_TEST(ObjectCount, LastReleaseReturnsZeroAndDestroys) {
  bool destroyed = false;
  ComPtr<TypeParam> object = Make<TypeParam>(&destroyed);
  TypeParam* raw = object.detach();
  EXPECT_EQ(raw->AddRef(), 2u);
  ComPtr<IShape> shape = ComPtr<TypeParam>(raw).template as<IShape>();
  EXPECT_EQ(raw->ReferenceCount(), 3);
  shape = nullptr;
  EXPECT_EQ(raw->Release(), 1u);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

TEST(ObjectBase, FreeThreadedCountSurvivesReferencesFromManyThreads) {
  bool destroyed = false;
  ComPtr<Cube> cube = Make<Cube>(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([raw = cube.get()] {
      for (int i = 0; i < 100000; ++i) {
        raw->AddRef();
        raw->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(cube->ReferenceCount(), 1);
  cube = nullptr;
  EXPECT_TRUE(destroyed);
}

// An outer object that aggregates a Cube: every interface's IUnknown
// delegates to the outer object; only the inner IUnknown counts the cube.
class Outer : public Implements<Outer, IUnknown> {};

TEST(ObjectBase, AggregatedObjectDelegatesToTheOuterObject) {
  bool destroyed = false;
  ComPtr<Outer> outer = Make<Outer>();
  ComPtr<Cube> cube_holder = Make<Cube>(&destroyed);
  Cube* cube = cube_holder.detach();
  cube->SetOuter(outer.get());
  IUnknown* inner = cube->NonDelegatingUnknown();

  void* raw = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IColored, &raw), S_OK);
  auto* colored = static_cast<IColored*>(raw);
  EXPECT_EQ(outer->ReferenceCount(), 2);  // the reference went to the outer object
  EXPECT_EQ(colored->QueryInterface(IID_ISolid, &raw), E_NOINTERFACE);  // the outer object does not answer
  colored->Release();
  EXPECT_EQ(outer->ReferenceCount(), 1);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

TEST(ObjectBase, NullOutPointerIsRejected) {
  bool destroyed = false;
  ComPtr<Cube> cube = Make<Cube>(&destroyed);
  EXPECT_EQ(cube->QueryInterface(IID_IShape, nullptr), E_POINTER);
}

}  // namespace
