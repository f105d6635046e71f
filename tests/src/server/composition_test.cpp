// An automation object built the way the system's classes are: the object
// base, ISupportErrorInfo, a connection-point container with one point,
// members wrapped in the failure convention, and events raised through
// DeliverToSubscribers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "errors/exception.h"
#include "server/event_delivery.h"
#include "server/failure.h"
#include "test_objects.h"

namespace zarvo::server::testing {
namespace {

using com::ComPtr;
using com::Make;
using ::testing::Return;

inline constexpr IID IID_ICounter = com::ParseGuid("{3E1B0D52-8C1A-4F7E-9A41-0C6D3A7B2E10}");

struct ICounter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE Increment(LONG by) = 0;
};

}  // namespace
}  // namespace zarvo::server::testing

ZARVO_INTERFACE(zarvo::server::testing::ICounter, IUnknown, zarvo::server::testing::IID_ICounter);

namespace zarvo::server::testing {
namespace {

constexpr DISPID kChanged = 301;

class TCounter final : public com::Implements<TCounter, ICounter, ISupportErrorInfo> {
 public:
  TCounter() { point_ = &events_.Add(DIID_TestEvents); }

  void* QueryExtraInterface(REFIID iid) noexcept { return events_.QueryContainer(iid); }

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) noexcept override {
    return Member(kErrorSource, [&] { *name = SysAllocString(u"counter"); }, name);
  }

  HRESULT STDMETHODCALLTYPE Increment(LONG by) noexcept override {
    return Member(kErrorSource, [&] {
      if (by <= 0) throw Exception("El incremento debe ser positivo");
      value_ += by;
      DeliverToSubscribers(*point_, kChanged, {value_, Identity()});
    });
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override {
    return iid == IID_ICounter ? S_OK : S_FALSE;
  }

 private:
  inline static const ErrorSource kErrorSource{IID_ICounter, u"Test.Counter", u""};
  EventPoints events_{Identity()};
  EventPoint* point_ = nullptr;
  LONG value_ = 0;
};

TEST(ComposedObject, AnswersItsInterfacesWithOneIdentity) {
  ComPtr<TCounter> counter = Make<TCounter>();
  ComPtr<IUnknown> identity = counter.as<IUnknown>();
  EXPECT_EQ(counter.as<ICounter>().as<IUnknown>().get(), identity.get());
  EXPECT_EQ(counter.as<ISupportErrorInfo>().as<IUnknown>().get(), identity.get());
  EXPECT_EQ(counter.as<IConnectionPointContainer>().as<IUnknown>().get(), identity.get());
  EXPECT_FALSE(counter.try_as<IConnectionPoint>());
  EXPECT_FALSE(counter.try_as<IDispatch>());
  identity.reset();
  ExpectLastRelease(counter);
}

TEST(ComposedObject, MembersRaiseEventsAndReportFailuresByTheConvention) {
  ComPtr<TCounter> counter = Make<TCounter>();
  ComPtr<StrictSubscriber> sink = Make<StrictSubscriber>();
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(counter.as<IConnectionPointContainer>()->FindConnectionPoint(DIID_TestEvents, point.put()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);

  IUnknown* identity = counter.as<IUnknown>().get();
  EXPECT_CALL(*sink.get(), OnEvent(ReceivedEvent{kChanged, {2, identity}})).WillOnce(Return(S_OK));
  EXPECT_EQ(counter->Increment(2), S_OK);

  SetErrorInfo(0, nullptr);
  EXPECT_EQ(counter->Increment(0), E_UNEXPECTED);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  GUID iid{};
  info->GetGUID(&iid);
  EXPECT_EQ(iid, IID_ICounter);
  EXPECT_EQ(counter->InterfaceSupportsErrorInfo(IID_ICounter), S_OK);
  EXPECT_EQ(counter->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer), S_FALSE);
  info.reset();

  BSTR name = nullptr;
  EXPECT_EQ(counter->get_Name(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"counter");
  SysFreeString(name);

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point.reset();
  ExpectLastRelease(counter);
  ExpectLastRelease(sink);
}

}  // namespace
}  // namespace zarvo::server::testing
