// The manager's relay of its connections' events, its connection point and
// its lifetime.
#include <gtest/gtest.h>

#include "automation/error_info.h"
#include "com/coapi.h"
#include "manager_fixture.h"

namespace zarvo::connection::testing {
namespace {

// Stored in this order; the tests rely on them standing at indexes 0, 1 and 2 once loaded.
constexpr char kA[] = "{A0000000-0000-4000-8000-00000000000A}";
constexpr char kB[] = "{B0000000-0000-4000-8000-00000000000B}";
constexpr char kC[] = "{C0000000-0000-4000-8000-00000000000C}";

class ManagerEventsTest : public ManagerTest {
 protected:
  // One SQLite file in the sandbox, shared by all three records; ReadWriteCreate lets the first
  // activation create it.
  std::string Database() const {
    return "Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + (registry_dir() / "events.db").string();
  }
  // Clearing the log leaves each test only the events that follow activation.
  void ActivateOverThree() {
    for (const char* guid : {kA, kB, kC}) StoreRecord(guid, "d", kKeyPath, Database());
    MakeManager();
    ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
    log_.clear();
  }
};

TEST_F(ManagerEventsTest, DatabaseEventsArriveWithTheConnectionsIndex) {
  ActivateOverThree();
  // The true argument makes this a "failing" subscriber; the log shows every event still reaching
  // it right after the manager's own subscriber.
  more_subscribers_.push_back(com::Make<Subscriber>("failing", log_, true, DIID_IOrvoConnectionsEvents));
  SubscribeTo(manager_.get(), more_subscribers_.back().get());
  ComPtr<IOrvoConnection> third = Item(2);
  ASSERT_EQ(third->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  _Recordset* raw = nullptr;
  VARIANT_BOOL rows = VARIANT_FALSE;
  ASSERT_EQ(third->ExecuteSQL(Bstr(u"SELECT 1").get(), &raw, &rows), S_OK);
  ComPtr<_Recordset> rs;
  rs.attach(raw);
  rs.reset();
  ComPtr<_Connection> component;
  ASSERT_EQ(third->get_ConnectionObject(component.put()), S_OK);
  LONG level = 0;
  ASSERT_EQ(component->BeginTrans(&level), S_OK);
  ASSERT_EQ(component->CommitTrans(), S_OK);
  ASSERT_EQ(component->BeginTrans(&level), S_OK);
  ASSERT_EQ(component->RollbackTrans(), S_OK);
  ASSERT_EQ(third->put_Active(VARIANT_FALSE), S_OK);
  // Each event carries 2, the index of the entry whose connection raised it.
  EXPECT_EQ(log_, (EventLog{"mgr:211(2)", "failing:211(2)", "mgr:208(2)", "failing:208(2)",   // connect
                            "mgr:207(2)", "failing:207(2)", "mgr:210(2)", "failing:210(2)",   // execute
                            "mgr:204(2)", "failing:204(2)", "mgr:205(2)", "failing:205(2)",   // commit
                            "mgr:204(2)", "failing:204(2)", "mgr:206(2)", "failing:206(2)",   // rollback
                            "mgr:209(2)", "failing:209(2)"}));                                // close
  // Both are released here so that TearDown finds the client's reference to the manager the last
  // one.
  component.reset();
  third.reset();
}

TEST_F(ManagerEventsTest, AConnectionOutsideTheListArrivesWithMinusOne) {
  ActivateOverThree();
  ComPtr<IOrvoConnection> outsider = NewConnection();
  // Attached to the manager without being in its list: its events arrive with index -1.
  ASSERT_EQ(outsider->SetIOrvoConnections(manager_.get()), S_OK);
  ASSERT_EQ(outsider->put_ConnectionString(Bstr(Wide(Database())).get()), S_OK);
  ASSERT_EQ(outsider->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  EXPECT_EQ(log_, (EventLog{"mgr:211(-1)", "mgr:208(-1)"}));
  ASSERT_EQ(outsider->put_Active(VARIANT_FALSE), S_OK);
  // Detached before the final release, which expects no reference left.
  ASSERT_EQ(outsider->SetIOrvoConnections(nullptr), S_OK);
  EXPECT_EQ(FinalRelease(outsider), 0u);
}

TEST_F(ManagerEventsTest, TwoEntriesWithOneIdentifierRelayWithTheLowerIndex) {
  ActivateOverThree();
  // Index 2 now shares kB's identifier; its events arrive with 1, the first index holding that
  // identifier.
  ASSERT_EQ(Item(2)->put_GUID(Bstr(Wide(kB)).get()), S_OK);
  ASSERT_EQ(Item(2)->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  EXPECT_EQ(log_, (EventLog{"mgr:211(1)", "mgr:208(1)"}));
  ASSERT_EQ(Item(2)->put_Active(VARIANT_FALSE), S_OK);
}

TEST_F(ManagerEventsTest, NotificationsCheckTheirConnectionArgument) {
  MakeManager();
  ComPtr<IOrvoEventosConexion> events;
  // The manager is itself a sink of connection events; calling its notifications directly tests
  // how it finds the sender.
  ASSERT_EQ(manager_->QueryInterface(IID_IOrvoEventosConexion, events.put_void()), S_OK);
  // With an empty list the argument is not looked at.
  EXPECT_EQ(events->WillConnect(nullptr), S_OK);
  EXPECT_EQ(events->RecordNotify(nullptr, raUpdated), S_OK);
  EXPECT_EQ(log_, (EventLog{"mgr:211(-1)", "mgr:201(2)(-1)"}));
  log_.clear();

  StoreRecord(kA);
  // With one record loaded, a null sender is refused with error text and an object that is not a
  // connection with "Interface not supported", neither relayed.
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  log_.clear();
  EXPECT_EQ(events->WillConnect(nullptr), E_UNEXPECTED);
  EXPECT_FALSE(LastErrorText().empty());
  ComPtr<IUnknown> not_a_connection = com::Make<Subscriber>("x", log_);
  EXPECT_EQ(events->Disconnect(not_a_connection.get()), E_UNEXPECTED);
  EXPECT_EQ(LastErrorText(), "Interface not supported");
  EXPECT_TRUE(log_.empty());
  ComPtr<IOrvoConnection> first = Item(0);
  // The first entry's notification is relayed with its index, 0.
  EXPECT_EQ(events->RecordNotify(first.get(), raEditing), S_OK);
  EXPECT_EQ(log_, EventLog{"mgr:201(1)(0)"});
  first.reset();
  events.reset();
  not_a_connection.reset();
}

TEST_F(ManagerEventsTest, TheConnectionPointAndErrorSupportAnswerAsTheClassSays) {
  MakeManager();
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(manager_->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
  ComPtr<IConnectionPoint> point;
  // The container offers no point for the single connection's events and leaves the out pointer
  // null.
  EXPECT_EQ(container->FindConnectionPoint(DIID_IOrvoConnectionEvents, point.put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(point);
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(manager_->QueryInterface(IID_ISupportErrorInfo, support.put_void()), S_OK);
  // Error info is declared only for the manager's own interface.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOrvoConnections), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOrvoConnection), S_FALSE);
}

TEST_F(ManagerEventsTest, AnActiveManagerOutlivesItsClientUntilDeactivated) {
  ActivateOverThree();
  // AddRef answers the new count: above 2 means references beyond the client's and this one;
  // Release then undoes the extra one.
  EXPECT_GT(manager_.get()->AddRef(), 2u);
  const ULONG left = manager_.get()->Release();
  EXPECT_GT(left, 1u) << "connections hold the manager while it is active";
  ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
  // TearDown checks that the client's reference is then the last one.
}

}  // namespace
}  // namespace zarvo::connection::testing
