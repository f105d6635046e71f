#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "server/event_points.h"
#include "test_objects.h"

namespace zarvo::server::testing {
namespace {

using com::Adopt;
using com::ComPtr;
using com::Make;

class EventPointTest : public EventSourceTest {
 protected:
  DWORD Advise(IUnknown* sink) {
    DWORD cookie = 0xDEAD;
    EXPECT_EQ(point().Advise(sink, &cookie), S_OK);
    return cookie;
  }

  // The cookies and subscribers an EnumConnections walk delivers.
  std::vector<std::pair<DWORD, IUnknown*>> Connections() {
    ComPtr<IEnumConnections> connections;
    EXPECT_EQ(point().EnumConnections(connections.put()), S_OK);
    std::vector<std::pair<DWORD, IUnknown*>> result;
    CONNECTDATA record{};
    while (connections->Next(1, &record, nullptr) == S_OK) {
      ComPtr<IUnknown> sink = Adopt(record.pUnk);
      result.emplace_back(record.dwCookie, sink.get());
    }
    return result;
  }
};

TEST_F(EventPointTest, CookiesAreSlotPositionsAndAFreedSlotIsReused) {
  auto first = NewSubscriber();
  auto second = NewSubscriber();
  auto third = NewSubscriber();
  EXPECT_EQ(Advise(first.get()), 1u);
  EXPECT_EQ(Advise(second.get()), 2u);
  EXPECT_EQ(point().Unadvise(1), S_OK);
  EXPECT_EQ(Advise(third.get()), 1u);
  EXPECT_EQ(source_->point().slots().size(), 2u);
  EXPECT_EQ(Connections(), (std::vector<std::pair<DWORD, IUnknown*>>{{1, third.get()}, {2, second.get()}}));
}

TEST_F(EventPointTest, UnadviseWithACookieThatNamesNoSubscriberChangesNothing) {
  auto first = NewSubscriber();
  auto second = NewSubscriber();
  Advise(first.get());
  Advise(second.get());
  ASSERT_EQ(point().Unadvise(1), S_OK);
  const ULONG second_references = References(second.get());
  // 1: already left; 0: never a cookie; 3: one past the last slot;
  // 0xFFFFFFFF: a negative cookie.
  for (DWORD cookie : {1u, 0u, 3u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(cookie);
    EXPECT_EQ(point().Unadvise(cookie), CONNECT_E_NOCONNECTION);
  }
  EXPECT_EQ(References(second.get()), second_references);
  EXPECT_EQ(source_->point().slots().size(), 2u);
  EXPECT_EQ(Connections(), (std::vector<std::pair<DWORD, IUnknown*>>{{2, second.get()}}));
}

TEST_F(EventPointTest, ASubscriberWithoutTheEventInterfaceIsRefusedAndNotKept) {
  auto member = NewSubscriber();
  Advise(member.get());
  ComPtr<PlainObject> plain = Make<PlainObject>();
  auto wrong_interface = NewSubscriber();
  wrong_interface->set_events_iid(DIID_OtherEvents);

  for (IUnknown* refused : {static_cast<IUnknown*>(plain.get()), static_cast<IUnknown*>(wrong_interface.get())}) {
    DWORD cookie = 0xDEAD;
    EXPECT_EQ(point().Advise(refused, &cookie), E_NOINTERFACE);
    EXPECT_EQ(cookie, 0u);
  }
  EXPECT_EQ(source_->point().slots().size(), 1u);
  EXPECT_EQ(Connections().size(), 1u);
  ExpectLastRelease(plain);
}

TEST_F(EventPointTest, NullArgumentsAreRefused) {
  auto sink = NewSubscriber();
  DWORD cookie = 0xDEAD;
  EXPECT_EQ(point().Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point().Advise(sink.get(), nullptr), E_POINTER);
  EXPECT_EQ(point().EnumConnections(nullptr), E_POINTER);
  EXPECT_EQ(point().GetConnectionInterface(nullptr), E_POINTER);
  EXPECT_EQ(point().GetConnectionPointContainer(nullptr), E_POINTER);
  EXPECT_EQ(source_->point().slots().size(), 0u);
}

TEST_F(EventPointTest, APointHoldsOneReferenceOnEachSubscriberUntilItLeaves) {
  auto sink = NewSubscriber();
  const ULONG before = References(sink.get());
  const DWORD cookie = Advise(sink.get());
  EXPECT_EQ(References(sink.get()), before + 1);
  EXPECT_EQ(point().Unadvise(cookie), S_OK);
  EXPECT_EQ(References(sink.get()), before);
}

TEST_F(EventPointTest, TheObjectReleasesItsSubscribersWhenDestroyed) {
  bool destroyed = false;
  ComPtr<EventSource> source = Make<EventSource>(std::vector<IID>{DIID_TestEvents, DIID_OtherEvents}, &destroyed);
  auto sink = NewSubscriber();
  auto other = NewSubscriber();
  other->set_events_iid(DIID_OtherEvents);
  const ULONG sink_references = References(sink.get());
  const ULONG other_references = References(other.get());
  DWORD cookie = 0;
  ASSERT_EQ(source->events().at(0).Advise(sink.get(), &cookie), S_OK);
  ASSERT_EQ(source->events().at(1).Advise(other.get(), &cookie), S_OK);
  ExpectLastRelease(source);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(References(sink.get()), sink_references);
  EXPECT_EQ(References(other.get()), other_references);
}

// A subscriber that leaves its point while the dying object releases it.
class LeavingSubscriber final : public com::Implements<LeavingSubscriber, IDispatch> {
 public:
  LeavingSubscriber(IConnectionPoint* point, HRESULT* answer) : point_(point), answer_(answer) {}
  ~LeavingSubscriber() override { *answer_ = point_->Unadvise(1); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return S_OK;
  }
  void* QueryExtraInterface(REFIID iid) noexcept { return iid == DIID_TestEvents ? static_cast<IDispatch*>(this) : nullptr; }

 private:
  IConnectionPoint* point_;  // not counted: the point owns this subscriber
  HRESULT* answer_;
};

TEST_F(EventPointTest, ASubscriberMayLeaveWhileTheDyingObjectReleasesIt) {
  ComPtr<EventSource> source = Make<EventSource>();
  HRESULT answer = S_OK;
  {
    ComPtr<LeavingSubscriber> sink = Make<LeavingSubscriber>(&source->point(), &answer);
    DWORD cookie = 0;
    ASSERT_EQ(source->point().Advise(sink.get(), &cookie), S_OK);
  }
  ExpectLastRelease(source);
  EXPECT_EQ(answer, CONNECT_E_NOCONNECTION);
}

TEST_F(EventPointTest, FindConnectionPointAnswersOnlyTheEventInterface) {
  ComPtr<IConnectionPointContainer> container = source_.as<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> found;
  EXPECT_EQ(container->FindConnectionPoint(DIID_TestEvents, found.put()), S_OK);
  EXPECT_EQ(found.get(), &point());

  for (const IID& other : {DIID_OtherEvents, IID_IDispatch, IID_IUnknown, IID_NULL}) {
    IConnectionPoint* none = &point();
    EXPECT_EQ(container->FindConnectionPoint(other, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(container->FindConnectionPoint(DIID_TestEvents, nullptr), E_POINTER);
}

TEST_F(EventPointTest, APointHasItsOwnIdentityButCountsOnTheObject) {
  IConnectionPoint* raw = &point();
  ComPtr<IUnknown> identity;
  ASSERT_EQ(raw->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  EXPECT_EQ(identity.get(), static_cast<IUnknown*>(raw));
  EXPECT_NE(identity.get(), source_.as<IUnknown>().get());

  void* nothing = raw;
  for (const IID& other : {IID_IConnectionPointContainer, IID_ITestThing, IID_IDispatch}) {
    EXPECT_EQ(raw->QueryInterface(other, &nothing), E_NOINTERFACE);
    EXPECT_EQ(nothing, nullptr);
  }
  EXPECT_EQ(raw->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  const ULONG object_references = References(source_.get());
  ComPtr<IConnectionPoint> held(raw);
  EXPECT_EQ(References(source_.get()), object_references + 1);
  held.reset();
  identity.reset();
  EXPECT_EQ(References(source_.get()), object_references - 1);
}

TEST_F(EventPointTest, PointNamesItsInterfaceAndLeadsBackToTheObject) {
  IID iid{};
  EXPECT_EQ(point().GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_TestEvents);

  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(point().GetConnectionPointContainer(container.put()), S_OK);
  EXPECT_EQ(container.get(), source_.as<IConnectionPointContainer>().get());
  // The container's IUnknown functions are the object's.
  EXPECT_EQ(container.as<IUnknown>().get(), source_.as<IUnknown>().get());
  EXPECT_EQ(container.as<ITestThing>()->Value(), 7);
}

TEST_F(EventPointTest, TheObjectAnswersTheContainerOnlyWhenAsked) {
  bool destroyed = false;
  ComPtr<EventSource> source = Make<EventSource>(std::vector<IID>{}, &destroyed);
  ComPtr<IConnectionPointContainer> container = source.as<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> found;
  EXPECT_EQ(container->FindConnectionPoint(DIID_TestEvents, found.put()), CONNECT_E_NOCONNECTION);
  container.reset();
  ExpectLastRelease(source);
  EXPECT_TRUE(destroyed);
}

// An outer object aggregating an event source: the container and its point
// count on the outer object, and the container's IUnknown is the outer one.
class Aggregator final : public com::Implements<Aggregator, IUnknown> {};

TEST(AggregatedEventSource, ContainerAndPointCountOnTheOuterObject) {
  bool destroyed = false;
  ComPtr<Aggregator> outer = Make<Aggregator>();
  EventSource* source = Make<EventSource>(std::vector<IID>{DIID_TestEvents}, &destroyed).detach();
  source->SetOuter(outer.get());
  IUnknown* inner = source->NonDelegatingUnknown();

  void* raw = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IConnectionPointContainer, &raw), S_OK);
  ComPtr<IConnectionPointContainer> container = Adopt(static_cast<IConnectionPointContainer*>(raw));
  EXPECT_EQ(outer->ReferenceCount(), 2);
  EXPECT_EQ(container.as<IUnknown>().get(), static_cast<IUnknown*>(outer.get()));

  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID_TestEvents, point.put()), S_OK);
  EXPECT_EQ(outer->ReferenceCount(), 3);
  point.reset();
  container.reset();
  EXPECT_EQ(outer->ReferenceCount(), 1);
  EXPECT_EQ(source->ReferenceCount(), 1);

  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_TRUE(destroyed);
  ExpectLastRelease(outer);
}

// --- enumerating connection points ------------------------------------------

TEST(ConnectionPointEnumeration, DeliversThePointsInCreationOrder) {
  ComPtr<EventSource> source = Make<EventSource>(std::vector<IID>{DIID_TestEvents, DIID_OtherEvents});
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(source.as<IConnectionPointContainer>()->EnumConnectionPoints(points.put()), S_OK);

  IConnectionPoint* fetched[3] = {};
  ULONG count = 99;
  EXPECT_EQ(points->Next(3, fetched, &count), S_FALSE);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(fetched[0], &source->events().at(0));
  EXPECT_EQ(fetched[1], &source->events().at(1));
  for (ULONG i = 0; i < count; ++i) Adopt(fetched[i]);

  EXPECT_EQ(points->Next(1, fetched, &count), S_FALSE);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(points->Reset(), S_OK);
  EXPECT_EQ(points->Skip(1), S_OK);
  ComPtr<IEnumConnectionPoints> copy;
  ASSERT_EQ(points->Clone(copy.put()), S_OK);
  ComPtr<IConnectionPoint> second;
  EXPECT_EQ(copy->Next(1, second.put(), nullptr), S_OK);  // the count may be omitted for one
  EXPECT_EQ(second.get(), &source->events().at(1));
  second.reset();

  EXPECT_EQ(points->Skip(2), S_FALSE);  // one remained: to the end
  ComPtr<IConnectionPoint> none;
  EXPECT_EQ(points->Next(1, none.put(), nullptr), S_FALSE);
  EXPECT_FALSE(none);
  EXPECT_EQ(points->Skip(0), S_OK);

  EXPECT_EQ(points->Next(2, fetched, nullptr), E_POINTER);
  EXPECT_EQ(points->Clone(nullptr), E_POINTER);

  ExpectLastRelease(copy);
  ExpectLastRelease(points);
  ExpectLastRelease(source);
}

// --- enumerating connections -------------------------------------------------

class ConnectionEnumerationTest : public EventPointTest {
 protected:
  void SetUp() override {
    // Slots: 1 = a, 2 = empty, 3 = c, 4 = d.
    for (int i = 0; i < 4; ++i) sinks_.push_back(NewSubscriber());
    for (auto& sink : sinks_) Advise(sink.get());
    ASSERT_EQ(point().Unadvise(2), S_OK);
    ASSERT_EQ(point().EnumConnections(connections_.put()), S_OK);
  }
  void TearDown() override {
    ExpectLastRelease(connections_);
    sinks_.clear();
    EventPointTest::TearDown();
  }

  // Next(count) as (result, [(cookie, sink)...]).
  std::pair<HRESULT, std::vector<std::pair<DWORD, IUnknown*>>> Next(IEnumConnections& e, ULONG count) {
    std::vector<CONNECTDATA> records(count + 1, CONNECTDATA{nullptr, 0});
    ULONG fetched = 99;
    const HRESULT hr = e.Next(count, records.data(), &fetched);
    std::vector<std::pair<DWORD, IUnknown*>> got;
    for (ULONG i = 0; i < fetched; ++i) {
      ComPtr<IUnknown> sink = Adopt(records[i].pUnk);
      got.emplace_back(records[i].dwCookie, sink.get());
    }
    EXPECT_EQ(records[fetched].pUnk, nullptr) << "wrote past the records it reported";
    return {hr, got};
  }

  IUnknown* sink(int i) { return sinks_[i].get(); }

  std::vector<ComPtr<StrictSubscriber>> sinks_;
  ComPtr<IEnumConnections> connections_;
};

using Records = std::vector<std::pair<DWORD, IUnknown*>>;

TEST_F(ConnectionEnumerationTest, NextSkipsEmptySlotsAndReportsShortReads) {
  EXPECT_EQ(Next(*connections_.get(), 2), std::make_pair(S_OK, Records{{1, sink(0)}, {3, sink(2)}}));
  EXPECT_EQ(Next(*connections_.get(), 5), std::make_pair(S_FALSE, Records{{4, sink(3)}}));
  EXPECT_EQ(Next(*connections_.get(), 1), std::make_pair(S_FALSE, Records{}));
  EXPECT_EQ(Next(*connections_.get(), 0), std::make_pair(S_OK, Records{}));
}

TEST_F(ConnectionEnumerationTest, SkipPassesOccupiedSlots) {
  EXPECT_EQ(connections_->Skip(2), S_OK);  // a and c
  EXPECT_EQ(Next(*connections_.get(), 1), std::make_pair(S_OK, Records{{4, sink(3)}}));
  EXPECT_EQ(connections_->Reset(), S_OK);
  EXPECT_EQ(connections_->Skip(0), S_OK);
  EXPECT_EQ(connections_->Skip(4), S_FALSE);  // only three occupied
  EXPECT_EQ(Next(*connections_.get(), 1), std::make_pair(S_FALSE, Records{}));
}

TEST_F(ConnectionEnumerationTest, ResetAndCloneKeepTheirOwnPositions) {
  EXPECT_EQ(Next(*connections_.get(), 1), std::make_pair(S_OK, Records{{1, sink(0)}}));
  ComPtr<IEnumConnections> copy;
  ASSERT_EQ(connections_->Clone(copy.put()), S_OK);
  EXPECT_EQ(Next(*connections_.get(), 3), std::make_pair(S_FALSE, Records{{3, sink(2)}, {4, sink(3)}}));
  EXPECT_EQ(Next(*copy.get(), 1), std::make_pair(S_OK, Records{{3, sink(2)}}));
  EXPECT_EQ(copy->Reset(), S_OK);
  EXPECT_EQ(Next(*copy.get(), 3), std::make_pair(S_OK, Records{{1, sink(0)}, {3, sink(2)}, {4, sink(3)}}));
  ExpectLastRelease(copy);
}

TEST_F(ConnectionEnumerationTest, SlotsAreReadWhenReachedUpToTheCountRemembered) {
  EXPECT_EQ(Next(*connections_.get(), 1), std::make_pair(S_OK, Records{{1, sink(0)}}));
  auto late = NewSubscriber();
  auto appended = NewSubscriber();
  EXPECT_EQ(Advise(late.get()), 2u);      // fills the empty slot ahead of the position: seen
  EXPECT_EQ(Advise(appended.get()), 5u);  // a new slot: not seen
  EXPECT_EQ(point().Unadvise(3), S_OK);   // leaves before it is reached: skipped
  EXPECT_EQ(Next(*connections_.get(), 5), std::make_pair(S_FALSE, Records{{2, late.get()}, {4, sink(3)}}));
  // Reset keeps the remembered count.
  EXPECT_EQ(connections_->Reset(), S_OK);
  EXPECT_EQ(Next(*connections_.get(), 5),
            std::make_pair(S_FALSE, Records{{1, sink(0)}, {2, late.get()}, {4, sink(3)}}));
}

TEST_F(ConnectionEnumerationTest, NextWithoutACountIsOnlyForOneRecord) {
  CONNECTDATA records[2] = {};
  EXPECT_EQ(connections_->Next(2, records, nullptr), E_POINTER);
  EXPECT_EQ(connections_->Next(1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(connections_->Clone(nullptr), E_POINTER);
  EXPECT_EQ(connections_->Next(1, records, nullptr), S_OK);
  ComPtr<IUnknown> first = Adopt(records[0].pUnk);
  EXPECT_EQ(first.get(), sink(0));
}

TEST_F(EventPointTest, EnumConnectionsAfterTheFirstOfTwoLeftDeliversTheSecond) {
  auto first = NewSubscriber();
  auto second = NewSubscriber();
  Advise(first.get());
  Advise(second.get());
  ASSERT_EQ(point().Unadvise(1), S_OK);
  EXPECT_EQ(Connections(), (std::vector<std::pair<DWORD, IUnknown*>>{{2, second.get()}}));
}

TEST(ConnectionEnumeratorLifetime, AnEnumeratorKeepsTheObjectAlive) {
  bool destroyed = false;
  ComPtr<EventSource> source = Make<EventSource>(std::vector<IID>{DIID_TestEvents}, &destroyed);
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(source->point().EnumConnections(connections.put()), S_OK);
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(source->events().EnumConnectionPoints(points.put()), S_OK);
  EXPECT_EQ(source.detach()->Release(), 2u);
  EXPECT_FALSE(destroyed);
  ExpectLastRelease(points);
  EXPECT_FALSE(destroyed);
  ExpectLastRelease(connections);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace zarvo::server::testing
