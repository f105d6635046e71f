// Objects the server-frame tests build on: an automation object with
// connection points, event subscribers as strict mocks, and reference-count
// checks.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <variant>
#include <vector>

#include "automation/dispatch.h"
#include "com/com_ptr.h"
#include "com/implements.h"
#include "server/event_points.h"

namespace zarvo::server::testing {

inline constexpr IID IID_ITestThing = com::ParseGuid("{3E1B0D52-8C1A-4F7E-9A41-0C6D3A7B2E01}");
inline constexpr IID DIID_TestEvents = com::ParseGuid("{3E1B0D52-8C1A-4F7E-9A41-0C6D3A7B2E02}");
inline constexpr IID DIID_OtherEvents = com::ParseGuid("{3E1B0D52-8C1A-4F7E-9A41-0C6D3A7B2E03}");

struct ITestThing : IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;
};

}  // namespace zarvo::server::testing

ZARVO_INTERFACE(zarvo::server::testing::ITestThing, IUnknown, zarvo::server::testing::IID_ITestThing);

namespace zarvo::server::testing {

// An automation object the way the system's classes compose connection
// points: EventPoints as a member, handed out through QueryExtraInterface.
class EventSource final : public com::Implements<EventSource, ITestThing> {
 public:
  // One point per identifier, in the order given.
  explicit EventSource(std::vector<IID> event_iids = {DIID_TestEvents}, bool* destroyed = nullptr);
  ~EventSource() override;

  int STDMETHODCALLTYPE Value() override { return 7; }
  void* QueryExtraInterface(REFIID iid) noexcept { return events_.QueryContainer(iid); }

  EventPoints& events() { return events_; }
  EventPoint& point() { return events_.at(0); }

 private:
  EventPoints events_{Identity()};
  bool* destroyed_;
};

// An object that answers IUnknown only.
class PlainObject final : public com::Implements<PlainObject, IUnknown> {};

// One argument as a subscriber received it.
using ReceivedArgument = std::variant<LONG, IUnknown*>;

// One event call as a subscriber saw it, arguments in positional order.
struct ReceivedEvent {
  DISPID dispid = 0;
  std::vector<ReceivedArgument> arguments;
  bool operator==(const ReceivedEvent&) const = default;
};
void PrintTo(const ReceivedEvent& event, std::ostream* os);

// How the dispatch call itself was made.
struct CallShape {
  bool null_interface_id = false;
  LCID lcid = 0xFFFFFFFF;
  WORD flags = 0;
  UINT named_arguments = 0;
  bool result_requested = true;
  bool exception_info_given = true;
  VARTYPE first_raw_type = VT_EMPTY;  // rgvarg[0], i.e. the last argument
};

// An event subscriber. Use as StrictMock<Subscriber>: every IDispatch member
// is mocked, so a call the test did not expect fails it. Invoke decodes the
// call and hands it to OnEvent.
class Subscriber : public com::Implements<Subscriber, IDispatch> {
 public:
  MOCK_METHOD(HRESULT, GetTypeInfoCount, (UINT*), (override));
  MOCK_METHOD(HRESULT, GetTypeInfo, (UINT, LCID, ITypeInfo**), (override));
  MOCK_METHOD(HRESULT, GetIDsOfNames, (REFIID, LPOLESTR*, UINT, LCID, DISPID*), (override));
  MOCK_METHOD(HRESULT, OnEvent, (const ReceivedEvent&));

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_error) override;

  // The event interface this subscriber answers (also as IDispatch).
  void* QueryExtraInterface(REFIID iid) noexcept {
    return answers_events_ && iid == events_iid_ ? static_cast<IDispatch*>(this) : nullptr;
  }
  void set_answers_events(bool answers) { answers_events_ = answers; }
  void set_events_iid(const IID& iid) { events_iid_ = iid; }
  const CallShape& last_shape() const { return last_shape_; }

 private:
  bool answers_events_ = true;
  IID events_iid_ = DIID_TestEvents;
  CallShape last_shape_;
};

using StrictSubscriber = ::testing::StrictMock<Subscriber>;

// Ends the test's ownership of `object` and checks that this was its last
// reference: leaks and cycles show up where they are made.
template <typename T>
void ExpectLastRelease(com::ComPtr<T>& object) {
  ASSERT_TRUE(object);
  EXPECT_EQ(object.detach()->Release(), 0u) << "the object is still referenced elsewhere";
}

// The current reference count of `object` as AddRef/Release report it.
inline ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// A fixture with one event source and the subscribers a test makes. At the
// end the source goes first (releasing its subscribers); then each
// subscriber's last reference must be the test's.
class EventSourceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ExpectLastRelease(source_);
    for (auto& subscriber : subscribers_) ExpectLastRelease(subscriber);
  }

  // A new subscriber, not yet joined.
  com::ComPtr<StrictSubscriber> NewSubscriber() {
    subscribers_.push_back(com::Make<StrictSubscriber>());
    return subscribers_.back();
  }

  EventPoint& point() { return source_->point(); }

  com::ComPtr<EventSource> source_ = com::Make<EventSource>();
  std::vector<com::ComPtr<StrictSubscriber>> subscribers_;
};

}  // namespace zarvo::server::testing
