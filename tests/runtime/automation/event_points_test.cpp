// The connection-point rules, run once for each kind of delivery: by DISPID
// through IDispatch::Invoke, and through a vtable sink interface (with its
// dispatch-only subscribers joined through an adapter).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "automation/dispatch.h"
#include "automation/event_delivery.h"
#include "automation/event_points.h"
#include "com/error.h"
#include "com/implements.h"

// A vtable sink interface and the dispinterface of the same events.
struct ITestSinkVt : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Fired(LONG value) = 0;
};
inline constexpr IID IID_ITestSinkVt = zarvo::com::ParseGuid("{6A0F1E33-4C2B-4E0D-9B8A-1D2C3E4F5A61}");
inline constexpr IID DIID_TestSinkEvents = zarvo::com::ParseGuid("{6A0F1E33-4C2B-4E0D-9B8A-1D2C3E4F5A62}");
ZARVO_INTERFACE(ITestSinkVt, IUnknown, IID_ITestSinkVt);

namespace zarvo::automation::testing {
namespace {

using com::ComPtr;
using com::Make;

constexpr DISPID kFiredId = 7;

enum class Delivery { kByDispid, kThroughVtable };

// A subscriber that answers the dispinterface (and, when asked, the vtable
// interface); every call is written to the shared journal as "name:value".
class Sink final : public com::Implements<Sink, IDispatch, ITestSinkVt> {
 public:
  Sink(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}

  // What happens inside this sink's call (before it answers).
  std::function<void()> during_call;
  bool fails = false;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) noexcept override {
    if (id != kFiredId || params->cArgs != 1 || params->rgvarg[0].vt != VT_I4) return DISP_E_MEMBERNOTFOUND;
    return Fired(params->rgvarg[0].lVal);
  }
  HRESULT STDMETHODCALLTYPE Fired(LONG value) noexcept override {
    journal_.push_back(name_ + ":" + std::to_string(value));
    if (during_call) std::exchange(during_call, nullptr)();
    return fails ? E_FAIL : S_OK;
  }

  void* QueryExtraInterface(REFIID iid) noexcept {
    return iid == DIID_TestSinkEvents ? static_cast<IDispatch*>(this) : nullptr;
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

// A subscriber that answers nothing but IUnknown.
class Stranger final : public com::Implements<Stranger, IUnknown> {};

// The vtable delivery's adapter for a dispatch-only subscriber.
class DispatchAdapter final : public com::Implements<DispatchAdapter, ITestSinkVt> {
 public:
  explicit DispatchAdapter(IDispatch* target) : target_(target) {}
  HRESULT STDMETHODCALLTYPE Fired(LONG value) noexcept override {
    VARIANT argument{};
    argument.vt = VT_I4;
    argument.lVal = value;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    return target_->Invoke(kFiredId, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }

 private:
  ComPtr<IDispatch> target_;
};

// The vtable point's connect hook: the vtable interface, else an adapter
// over the dispinterface.
ComPtr<IUnknown> AdmitVtableSink(IUnknown* subscriber, const IID& event_iid) {
  ComPtr<ITestSinkVt> vtable;
  if (SUCCEEDED(subscriber->QueryInterface(IID_ITestSinkVt, vtable.put_void()))) {
    return ComPtr<IUnknown>(static_cast<IUnknown*>(vtable.get()));
  }
  ComPtr<IDispatch> dispatch;
  if (SUCCEEDED(subscriber->QueryInterface(event_iid, dispatch.put_void()))) {
    ComPtr<ITestSinkVt> adapter = Make<DispatchAdapter>(dispatch.get());
    return ComPtr<IUnknown>(static_cast<IUnknown*>(adapter.get()));
  }
  throw com::HResultError(CONNECT_E_CANNOTCONNECT);
}

// An object with one connection point of the kind under test.
class Source final : public com::Implements<Source, IUnknown> {
 public:
  explicit Source(Delivery delivery)
      : delivery_(delivery),
        point_(delivery == Delivery::kByDispid ? events_.Add(DIID_TestSinkEvents)
                                               : events_.Add(DIID_TestSinkEvents, &AdmitVtableSink)) {}
  void* QueryExtraInterface(REFIID iid) noexcept { return events_.QueryContainer(iid); }

  EventPoint& point() { return point_; }

  void Fire(LONG value) {
    if (delivery_ == Delivery::kByDispid) {
      DeliverToSubscribers(point_, kFiredId, {value});
    } else {
      DeliverThroughSinks<ITestSinkVt>(point_, 0, [&](ITestSinkVt* sink) {
        sink->Fired(value);
        return SinkReply::kHeard;
      });
    }
  }

 private:
  Delivery delivery_;
  EventPoints events_{static_cast<IUnknown*>(this)};
  EventPoint& point_;
};

class ConnectionPointRules : public ::testing::TestWithParam<Delivery> {
 public:  // the cases' changes reach in from lambdas
  void TearDown() override {
    EXPECT_EQ(source_.detach()->Release(), 0u);
    for (auto& sink : sinks_) EXPECT_EQ(sink.detach()->Release(), 0u) << "a point kept a subscriber";
  }

  Sink& NewSink(const std::string& name) {
    sinks_.push_back(Make<Sink>(name, journal_));
    return *sinks_.back().get();
  }
  DWORD Advise(Sink& sink) {
    DWORD cookie = 0;
    EXPECT_EQ(source_->point().Advise(static_cast<IDispatch*>(&sink), &cookie), S_OK);
    return cookie;
  }
  std::vector<DWORD> EnumeratedCookies(IEnumConnections& connections) {
    std::vector<DWORD> cookies;
    CONNECTDATA record{};
    while (connections.Next(1, &record, nullptr) == S_OK) {
      cookies.push_back(record.dwCookie);
      record.pUnk->Release();
    }
    return cookies;
  }

  ComPtr<Source> source_ = Make<Source>(GetParam());
  std::vector<ComPtr<Sink>> sinks_;
  std::vector<std::string> journal_;
};

TEST_P(ConnectionPointRules, CookiesAreSlotPositionsAndFreedSlotsAreReused) {
  Sink& a = NewSink("a");
  Sink& b = NewSink("b");
  Sink& c = NewSink("c");
  EXPECT_EQ(Advise(a), 1u);
  EXPECT_EQ(Advise(b), 2u);
  EXPECT_EQ(source_->point().Unadvise(1), S_OK);
  EXPECT_EQ(Advise(c), 1u);
  EXPECT_EQ(source_->point().slots().size(), 2u) << "slots are emptied, never removed";
  const struct {
    DWORD cookie;
    HRESULT expected;
  } leaving[] = {{0, CONNECT_E_NOCONNECTION}, {3, CONNECT_E_NOCONNECTION}, {0xFFFFFFFFu, CONNECT_E_NOCONNECTION},
                 {2, S_OK},                  {2, CONNECT_E_NOCONNECTION}};
  for (const auto& l : leaving) EXPECT_EQ(source_->point().Unadvise(l.cookie), l.expected) << l.cookie;
  source_->Fire(1);
  EXPECT_EQ(journal_, std::vector<std::string>{"c:1"});
}

TEST_P(ConnectionPointRules, ASubscriberThatCannotHearTheEventsIsRefusedAndNothingIsAdded) {
  ComPtr<Stranger> stranger = Make<Stranger>();
  DWORD cookie = 0xDEAD;
  const HRESULT expected = GetParam() == Delivery::kByDispid ? E_NOINTERFACE : CONNECT_E_CANNOTCONNECT;
  EXPECT_EQ(source_->point().Advise(stranger.get(), &cookie), expected);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(source_->point().slots().size(), 0u);
  EXPECT_EQ(stranger.detach()->Release(), 0u);
}

TEST_P(ConnectionPointRules, AFailingSubscriberDoesNotStopTheOthersWhoHearItInSlotOrder) {
  Sink& a = NewSink("a");
  Sink& b = NewSink("b");
  Sink& c = NewSink("c");
  Advise(a);
  Advise(b);
  Advise(c);
  b.fails = true;
  source_->Fire(1);
  source_->Fire(2);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a:1", "b:1", "c:1", "a:2", "b:2", "c:2"}));
}

TEST_P(ConnectionPointRules, WithNoSubscriberDeliveryDoesNothing) {
  EXPECT_NO_THROW(source_->Fire(1));
  Sink& a = NewSink("a");
  source_->point().Unadvise(Advise(a));
  EXPECT_NO_THROW(source_->Fire(2));
  EXPECT_TRUE(journal_.empty());
}

TEST_P(ConnectionPointRules, ChangesDuringDeliveryFollowTheSlotsAsTheRoundReachesThem) {
  const struct {
    const char* name;
    // Run by "a" during its call of event 1.
    std::function<void(ConnectionPointRules&, DWORD b, DWORD c)> change;
    std::vector<std::string> expected;
  } cases[] = {
      {"a later subscriber leaves: skipped",
       [](ConnectionPointRules& t, DWORD, DWORD c) { t.source_->point().Unadvise(c); },
       {"a:1", "b:1", "a:2", "b:2"}},
      {"the caller leaves: the round goes on",
       [](ConnectionPointRules& t, DWORD, DWORD) { t.source_->point().Unadvise(1); },
       {"a:1", "b:1", "c:1", "b:2", "c:2"}},
      {"a newcomer joins a new slot: heard from the next round",
       [](ConnectionPointRules& t, DWORD, DWORD) { t.Advise(t.NewSink("d")); },
       {"a:1", "b:1", "c:1", "a:2", "b:2", "c:2", "d:2"}},
      {"a newcomer takes an emptied earlier slot: heard from the next round",
       [](ConnectionPointRules& t, DWORD, DWORD) {
         t.source_->point().Unadvise(1);
         EXPECT_EQ(t.Advise(t.NewSink("d")), 1u);
       },
       {"a:1", "b:1", "c:1", "d:2", "b:2", "c:2"}},
      {"a newcomer takes a later emptied slot: heard when the round reaches it",
       [](ConnectionPointRules& t, DWORD b, DWORD) {
         t.source_->point().Unadvise(b);
         EXPECT_EQ(t.Advise(t.NewSink("d")), b);
       },
       {"a:1", "d:1", "c:1", "a:2", "d:2", "c:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(source_.detach()->Release(), 0u);
    source_ = Make<Source>(GetParam());
    journal_.clear();
    Sink& a = NewSink("a");
    Sink& b = NewSink("b");
    Sink& s = NewSink("c");
    EXPECT_EQ(Advise(a), 1u);
    const DWORD b_cookie = Advise(b);
    const DWORD c_cookie = Advise(s);
    a.during_call = [&, change = c.change] { change(*this, b_cookie, c_cookie); };
    source_->Fire(1);
    source_->Fire(2);
    EXPECT_EQ(journal_, c.expected);
  }
}

TEST_P(ConnectionPointRules, AnEnumeratorRemembersTheSlotCountAndReadsEachSlotWhenItGetsThere) {
  Sink& a = NewSink("a");
  Sink& b = NewSink("b");
  Sink& c = NewSink("c");
  Advise(a);
  const DWORD b_cookie = Advise(b);
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(source_->point().EnumConnections(connections.put()), S_OK);
  ComPtr<IEnumConnections> clone;
  ASSERT_EQ(connections->Clone(clone.put()), S_OK);
  Advise(c);                                 // slot 3: after the count the enumerators remember
  source_->point().Unadvise(b_cookie);       // slot 2: emptied before they reach it
  EXPECT_EQ(EnumeratedCookies(*connections.get()), std::vector<DWORD>{1});
  EXPECT_EQ(EnumeratedCookies(*clone.get()), std::vector<DWORD>{1});
  ASSERT_EQ(connections->Reset(), S_OK);
  EXPECT_EQ(connections->Skip(2), S_FALSE) << "one occupied slot to pass";
  ComPtr<IEnumConnections> fresh;
  ASSERT_EQ(source_->point().EnumConnections(fresh.put()), S_OK);
  EXPECT_EQ(EnumeratedCookies(*fresh.get()), (std::vector<DWORD>{1, 3}));
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ConnectionPointRules,
                         ::testing::Values(Delivery::kByDispid, Delivery::kThroughVtable),
                         [](const ::testing::TestParamInfo<Delivery>& info) {
                           return info.param == Delivery::kByDispid ? "ByDispid" : "ThroughVtable";
                         });

}  // namespace
}  // namespace zarvo::automation::testing
