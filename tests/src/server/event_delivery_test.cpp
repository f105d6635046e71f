#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "automation/error_info.h"
#include "server/event_delivery.h"
#include "test_objects.h"

namespace zarvo::server::testing {
namespace {

using com::ComPtr;
using com::Make;
using ::testing::_;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::Return;

constexpr DISPID kRecordNotify = 201;
constexpr DISPID kActivated = 202;
constexpr LONG raAdded = 3;

ReceivedEvent Event(DISPID dispid, std::vector<ReceivedArgument> arguments = {}) { return {dispid, std::move(arguments)}; }

class DeliveryTest : public EventSourceTest {
 protected:
  // A new subscriber, joined to the source's point.
  ComPtr<StrictSubscriber> Joined() {
    ComPtr<StrictSubscriber> subscriber = NewSubscriber();
    DWORD cookie = 0;
    EXPECT_EQ(point().Advise(subscriber.get(), &cookie), S_OK);
    cookies_.push_back(cookie);
    return subscriber;
  }

  std::vector<DWORD> cookies_;
};

TEST_F(DeliveryTest, WithoutSubscribersNothingHappens) {
  EXPECT_NO_THROW(DeliverToSubscribers(point(), kActivated));
  auto left = Joined();
  ASSERT_EQ(point().Unadvise(cookies_[0]), S_OK);
  EXPECT_NO_THROW(DeliverToSubscribers(point(), kActivated));  // a strict mock fails on any call
}

TEST_F(DeliveryTest, ArgumentsArriveAsPositionalParametersInTheirOrder) {
  auto sink = Joined();
  EXPECT_CALL(*sink.get(), OnEvent(Event(kRecordNotify, {raAdded, 7}))).WillOnce(Return(S_OK));
  DeliverToSubscribers(point(), kRecordNotify, {raAdded, 7});
  // The dispatch standard's array holds the last argument first.
  EXPECT_EQ(sink->last_shape().first_raw_type, VT_I4);
}

TEST_F(DeliveryTest, IntegersTravelAsI4AndInterfacesAsUnknown) {
  auto sink = Joined();
  IUnknown* connection = source_.as<IUnknown>().get();
  const ULONG references = References(connection);
  EXPECT_CALL(*sink.get(), OnEvent(Event(203, {connection}))).WillOnce(Return(S_OK));
  EXPECT_CALL(*sink.get(), OnEvent(Event(204, {connection, -1}))).WillOnce(Return(S_OK));
  DeliverToSubscribers(point(), 203, {connection});
  EXPECT_EQ(sink->last_shape().first_raw_type, VT_UNKNOWN);
  DeliverToSubscribers(point(), 204, {connection, -1});
  EXPECT_EQ(sink->last_shape().first_raw_type, VT_I4);
  EXPECT_EQ(References(connection), references);
}

TEST_F(DeliveryTest, EachEventIsADispatchMethodCallWithoutNamesOrResult) {
  auto sink = Joined();
  EXPECT_CALL(*sink.get(), OnEvent(Event(kActivated))).WillOnce(Return(S_OK));
  DeliverToSubscribers(point(), kActivated);
  const CallShape& shape = sink->last_shape();
  EXPECT_TRUE(shape.null_interface_id);
  EXPECT_EQ(shape.lcid, 0u);
  EXPECT_EQ(shape.flags, DISPATCH_METHOD);
  EXPECT_EQ(shape.named_arguments, 0u);
  EXPECT_FALSE(shape.result_requested);
}

TEST_F(DeliveryTest, AFailingSubscriberDoesNotKeepTheOthersFromTheirEvents) {
  auto first = Joined();
  auto failing = Joined();
  auto third = Joined();
  {
    InSequence in_slot_order;
    for (DISPID dispid : {kRecordNotify, kActivated}) {
      EXPECT_CALL(*first.get(), OnEvent(Event(dispid, {raAdded, 0}))).WillOnce(Return(S_OK));
      EXPECT_CALL(*failing.get(), OnEvent(Event(dispid, {raAdded, 0}))).WillOnce(Return(E_FAIL));
      EXPECT_CALL(*third.get(), OnEvent(Event(dispid, {raAdded, 0}))).WillOnce(Return(S_OK));
    }
  }
  EXPECT_NO_THROW(DeliverToSubscribers(point(), kRecordNotify, {raAdded, 0}));
  EXPECT_NO_THROW(DeliverToSubscribers(point(), kActivated, {raAdded, 0}));
}

TEST_F(DeliveryTest, ASubscriberThatNoLongerAnswersTheEventInterfaceMissesTheEvent) {
  auto first = Joined();
  auto refusing = Joined();
  auto third = Joined();
  refusing->set_answers_events(false);
  InSequence in_slot_order;
  EXPECT_CALL(*first.get(), OnEvent(Event(kActivated))).WillOnce(Return(S_OK));
  EXPECT_CALL(*third.get(), OnEvent(Event(kActivated))).WillOnce(Return(S_OK));
  DeliverToSubscribers(point(), kActivated);
}

TEST_F(DeliveryTest, ErrorInformationPublishedByAFailingSubscriberIsNotLeftBehind) {
  auto failing = Joined();
  EXPECT_CALL(*failing.get(), OnEvent(_)).WillOnce(Invoke([](const ReceivedEvent&) {
    ComPtr<ICreateErrorInfo> created;
    EXPECT_EQ(CreateErrorInfo(created.put()), S_OK);
    created->SetDescription(const_cast<LPOLESTR>(u"sink failed"));
    SetErrorInfo(0, created.as<IErrorInfo>().get());
    return DISP_E_EXCEPTION;
  }));
  DeliverToSubscribers(point(), kActivated);
  ComPtr<IErrorInfo> left;
  EXPECT_EQ(GetErrorInfo(0, left.put()), S_FALSE);
  EXPECT_FALSE(left);
}

TEST_F(DeliveryTest, ASubscriberMayLeaveDuringItsOwnCall) {
  auto leaving = Joined();
  auto staying = Joined();
  InSequence in_slot_order;
  EXPECT_CALL(*leaving.get(), OnEvent(Event(kActivated))).WillOnce(Invoke([&](const ReceivedEvent&) {
    EXPECT_EQ(point().Unadvise(cookies_[0]), S_OK);
    return S_OK;
  }));
  EXPECT_CALL(*staying.get(), OnEvent(Event(kActivated))).Times(2).WillRepeatedly(Return(S_OK));
  DeliverToSubscribers(point(), kActivated);
  DeliverToSubscribers(point(), kActivated);
}

TEST_F(DeliveryTest, ASubscriberThatLeavesBeforeItsSlotIsReachedIsSkipped) {
  auto first = Joined();
  auto removed = Joined();
  auto third = Joined();
  InSequence in_slot_order;
  EXPECT_CALL(*first.get(), OnEvent(Event(kActivated))).WillOnce(Invoke([&](const ReceivedEvent&) {
    EXPECT_EQ(point().Unadvise(cookies_[1]), S_OK);
    return S_OK;
  }));
  EXPECT_CALL(*third.get(), OnEvent(Event(kActivated))).WillOnce(Return(S_OK));
  DeliverToSubscribers(point(), kActivated);
}

TEST_F(DeliveryTest, ASubscriberJoiningDuringDeliveryGetsTheNextEventUnlessItTakesAnEarlierFreedSlot) {
  auto first = Joined();
  auto second = Joined();
  auto appended = NewSubscriber();
  auto in_freed_slot = NewSubscriber();
  DWORD appended_cookie = 0;
  DWORD freed_slot_cookie = 0;
  InSequence in_slot_order;
  EXPECT_CALL(*first.get(), OnEvent(Event(kActivated))).WillOnce(Invoke([&](const ReceivedEvent&) {
    // The second leaves and a newcomer takes its slot, which delivery has
    // not reached yet; another newcomer gets a slot past the end.
    EXPECT_EQ(point().Unadvise(cookies_[1]), S_OK);
    EXPECT_EQ(point().Advise(in_freed_slot.get(), &freed_slot_cookie), S_OK);
    EXPECT_EQ(point().Advise(appended.get(), &appended_cookie), S_OK);
    return S_OK;
  }));
  EXPECT_CALL(*in_freed_slot.get(), OnEvent(Event(kActivated))).WillOnce(Return(S_OK));
  EXPECT_CALL(*first.get(), OnEvent(Event(kRecordNotify, {raAdded, 1}))).WillOnce(Return(S_OK));
  EXPECT_CALL(*in_freed_slot.get(), OnEvent(Event(kRecordNotify, {raAdded, 1}))).WillOnce(Return(S_OK));
  EXPECT_CALL(*appended.get(), OnEvent(Event(kRecordNotify, {raAdded, 1}))).WillOnce(Return(S_OK));
  DeliverToSubscribers(point(), kActivated);
  EXPECT_EQ(freed_slot_cookie, 2u);
  EXPECT_EQ(appended_cookie, 3u);
  DeliverToSubscribers(point(), kRecordNotify, {raAdded, 1});
}

TEST_F(DeliveryTest, ASubscriberMayRaiseAnotherEventWhileBeingCalled) {
  auto first = Joined();
  auto second = Joined();
  InSequence in_call_order;
  EXPECT_CALL(*first.get(), OnEvent(Event(kRecordNotify, {raAdded, 0}))).WillOnce(Invoke([&](const ReceivedEvent&) {
    DeliverToSubscribers(point(), kActivated);
    return S_OK;
  }));
  EXPECT_CALL(*first.get(), OnEvent(Event(kActivated))).WillOnce(Return(S_OK));
  EXPECT_CALL(*second.get(), OnEvent(Event(kActivated))).WillOnce(Return(S_OK));
  EXPECT_CALL(*second.get(), OnEvent(Event(kRecordNotify, {raAdded, 0}))).WillOnce(Return(S_OK));
  DeliverToSubscribers(point(), kRecordNotify, {raAdded, 0});
}

TEST_F(DeliveryTest, TheObjectMayLoseItsLastClientDuringDelivery) {
  bool destroyed = false;
  ComPtr<EventSource> source = Make<EventSource>(std::vector<IID>{DIID_TestEvents}, &destroyed);
  auto sink = NewSubscriber();
  DWORD cookie = 0;
  ASSERT_EQ(source->point().Advise(sink.get(), &cookie), S_OK);
  EventPoint& point = source->point();
  EXPECT_CALL(*sink.get(), OnEvent(Event(kActivated))).WillOnce(Invoke([&](const ReceivedEvent&) {
    source.reset();  // the enumerator still holds the object
    EXPECT_FALSE(destroyed);
    return S_OK;
  }));
  DeliverToSubscribers(point, kActivated);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace zarvo::server::testing
