// The connection object's creation, properties, identity and destruction.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QtTest/QTest>

#include <filesystem>

#include "automation/oleauto.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "connection_fixture.h"
#include "support/regsvr.h"
#include "ui/modal.h"

namespace zarvo::connection::testing {
namespace {

class ConnectionObjectTest : public RegisteredServer {
 protected:
  // The database file lies in the sandbox directory, so it lives and dies with each test.
  std::string SqliteText() const {
    return "Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + (registry_dir() / "object.db").string();
  }
};

TEST_F(ConnectionObjectTest, EachObjectHasAFreshUpperCaseRegistryFormIdentifier) {
  ComPtr<IOrvoConnection> first = NewConnection();
  ComPtr<IOrvoConnection> second = NewConnection();
  Bstr a, b;
  ASSERT_EQ(first->get_GUID(a.put()), S_OK);
  ASSERT_EQ(second->get_GUID(b.put()), S_OK);
  // Two objects created one after the other must not share an identifier.
  EXPECT_NE(a.view(), b.view());
  for (const Bstr* id : {&a, &b}) {
    const std::string text = Utf8(id->get());
    ASSERT_EQ(text.size(), 38u) << text;
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    // Checking only a to f is enough, because digits, dashes and braces have no case.
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
  }
  EXPECT_EQ(FinalRelease(first), 0u);
  EXPECT_EQ(FinalRelease(second), 0u);
}

TEST_F(ConnectionObjectTest, TextPropertiesKeepExactlyWhatWasGiven) {
  using Get = HRESULT (STDMETHODCALLTYPE IOrvoConnection::*)(BSTR*);
  using Put = HRESULT (STDMETHODCALLTYPE IOrvoConnection::*)(BSTR);
  struct Property {
    const char* name;
    Get get;
    Put put;
  };
  // Member pointers let one loop run the same round trips over all six text properties.
  const Property properties[] = {
      {"GUID", &IOrvoConnection::get_GUID, &IOrvoConnection::put_GUID},
      {"Description", &IOrvoConnection::get_Description, &IOrvoConnection::put_Description},
      {"Author", &IOrvoConnection::get_Author, &IOrvoConnection::put_Author},
      {"ConnectionString", &IOrvoConnection::get_ConnectionString, &IOrvoConnection::put_ConnectionString},
      {"RegistryKey", &IOrvoConnection::get_RegistryKey, &IOrvoConnection::put_RegistryKey},
      {"Password", &IOrvoConnection::get_Password, &IOrvoConnection::put_Password},
  };
  ComPtr<IOrvoConnection> connection = NewConnection();
  for (const Property& property : properties) {
    SCOPED_TRACE(property.name);
    // The first value checks that padding is not trimmed, the second that non-ASCII text survives,
    // the third that an empty string stays empty.
    for (const char16_t* value : {u"  con blancos  ", u"Conexión Łódź €", u""}) {
      ASSERT_EQ(((*connection.get()).*property.put)(Bstr(value).get()), S_OK);
      Bstr read;
      ASSERT_EQ(((*connection.get()).*property.get)(read.put()), S_OK);
      EXPECT_EQ(read.view(), std::u16string_view(value));
    }
    // A null string is the empty one.
    ASSERT_EQ(((*connection.get()).*property.put)(nullptr), S_OK);
    Bstr read;
    ASSERT_EQ(((*connection.get()).*property.get)(read.put()), S_OK);
    EXPECT_TRUE(read.empty());
  }
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(ConnectionObjectTest, RootKeyKeepsWhatAReferenceArgumentPointedAt) {
  ComPtr<IOrvoConnection> connection = NewConnection();
  VARIANT empty_root;
  VariantInit(&empty_root);
  // A fresh object answers VT_EMPTY for its root.
  ASSERT_EQ(connection->get_RootKey(&empty_root), S_OK);
  EXPECT_EQ(empty_root.vt, VT_EMPTY);

  LONG callers_variable = static_cast<LONG>(0x80000001u);
  VARIANT by_reference{};
  by_reference.vt = VT_BYREF | VT_I4;
  by_reference.plVal = &callers_variable;
  ASSERT_EQ(connection->put_RootKey(by_reference), S_OK);
  // Zeroing the caller's variable after the put shows that the object kept the value pointed at,
  // not the pointer, and get_RootKey answers it as a plain VT_I4.
  callers_variable = 0;
  automation::Variant root;
  ASSERT_EQ(connection->get_RootKey(root.put()), S_OK);
  EXPECT_EQ(root.vt(), VT_I4);
  EXPECT_EQ(root.get().lVal, static_cast<LONG>(0x80000001u));

  // Any type is kept as it is; checks come with Save and Load.
  const automation::Variant text(u"no es una raíz");
  // A text root is accepted and read back unchanged as VT_BSTR.
  ASSERT_EQ(connection->put_RootKey(text.get()), S_OK);
  automation::Variant read;
  ASSERT_EQ(connection->get_RootKey(read.put()), S_OK);
  EXPECT_EQ(read.vt(), VT_BSTR);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(ConnectionObjectTest, ConnectionStringReachesTheComponentOnlyWhileClosed) {
  ComPtr<IOrvoConnection> connection = NewConnection();
  ComPtr<_Connection> component;
  ASSERT_EQ(connection->get_ConnectionObject(component.put()), S_OK);
  const std::u16string first = Wide(SqliteText());
  ASSERT_EQ(connection->put_ConnectionString(Bstr(first).get()), S_OK);
  Bstr seen;
  ASSERT_EQ(component->get_ConnectionString(seen.put()), S_OK);
  EXPECT_EQ(seen.view(), first);

  ASSERT_EQ(connection->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  // While open, the new text changes only the object's own copy; the component keeps the text it
  // was opened with.
  ASSERT_EQ(connection->put_ConnectionString(Bstr(u"Provider=SQLite;Data Source=/otra.db").get()), S_OK);
  Bstr own, component_text;
  ASSERT_EQ(connection->get_ConnectionString(own.put()), S_OK);
  EXPECT_EQ(own.view(), u"Provider=SQLite;Data Source=/otra.db");
  ASSERT_EQ(component->get_ConnectionString(component_text.put()), S_OK);
  EXPECT_EQ(component_text.view(), first);

  // The same component before and after opening and closing.
  ASSERT_EQ(connection->put_Active(VARIANT_FALSE), S_OK);
  ComPtr<_Connection> again;
  ASSERT_EQ(connection->get_ConnectionObject(again.put()), S_OK);
  EXPECT_EQ(again.get(), component.get());
  // Both component references are dropped first, so the connection's last Release can reach 0.
  again.reset();
  component.reset();
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(ConnectionObjectTest, AManagerWithoutTheEventInterfaceIsAcceptedAndSkipped) {
  ComPtr<IOrvoConnection> connection = NewConnection();
  ComPtr<IUnknown> self;
  ASSERT_EQ(connection->QueryInterface(IID_IUnknown, self.put_void()), S_OK);
  // A connection stands in for a manager that does not relay events.
  ComPtr<IOrvoConnection> not_a_manager = NewConnection();
  // A connection is passed where a manager is expected; the set must succeed, and events then
  // reach only the subscriber.
  ASSERT_EQ(connection->SetIOrvoConnections(reinterpret_cast<IOrvoConnections*>(not_a_manager.get())), S_OK);
  ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
  subscriber->expected_unknown = self.get();
  Subscribe(connection.get(), subscriber.get());
  ASSERT_EQ(connection->put_ConnectionString(Bstr(Wide(SqliteText())).get()), S_OK);
  ASSERT_EQ(connection->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  // Opening logs two entries, both from the subscriber, and expected_unknown checks that each
  // carries the connection's own IUnknown.
  EXPECT_EQ(log_, (EventLog{"sub:208", "sub:205"}));
  // The manager is cleared and `self` dropped before the releases, so each can be expected to
  // reach 0.
  ASSERT_EQ(connection->SetIOrvoConnections(nullptr), S_OK);
  self.reset();
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(not_a_manager), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

TEST_F(ConnectionObjectTest, ReleasingAnOpenConnectionClosesItAndTellsManagerAndSubscribers) {
  ComPtr<IOrvoConnection> connection = NewConnection();
  ComPtr<ManagerStandIn> manager = com::Make<ManagerStandIn>(log_);
  ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
  ASSERT_EQ(connection->SetIOrvoConnections(manager.get()), S_OK);
  Subscribe(connection.get(), subscriber.get());
  ASSERT_EQ(connection->put_ConnectionString(Bstr(Wide(SqliteText())).get()), S_OK);
  ASSERT_EQ(connection->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  // The events of opening are cleared, so the log holds only what the release causes.
  log_.clear();

  EXPECT_EQ(FinalRelease(connection), 0u);
  // Releasing the open connection closes it: the manager hears of it first, then the subscriber.
  EXPECT_EQ(log_, (EventLog{"manager:Disconnect", "sub:206"}));
  // The library must be unloadable even while the manager and the subscriber, both test objects,
  // are still alive.
  EXPECT_EQ(ServerCanUnloadNow(), S_OK);
  EXPECT_EQ(FinalRelease(manager), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

TEST_F(ConnectionObjectTest, AClosedConnectionIsDestroyedByItsLastRelease) {
  ComPtr<IOrvoConnection> connection = NewConnection();
  ComPtr<_Connection> component;
  ASSERT_EQ(connection->get_ConnectionObject(component.put()), S_OK);
  EXPECT_EQ(FinalRelease(connection), 0u);
  // The component outlives the connection and keeps the server library loaded.
  EXPECT_EQ(ServerCanUnloadNow(), S_FALSE) << "the component still holds the subscriber";
  // The orphaned component must still open and close without error.
  ASSERT_EQ(component->Open(Bstr(Wide(SqliteText())).get(), nullptr, nullptr, -1), S_OK);
  ASSERT_EQ(component->Close(), S_OK);
  EXPECT_EQ(FinalRelease(component), 0u);
  EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

TEST_F(ConnectionObjectTest, AComponentKeptByTheClientRaisesNothingIntoTheDestroyedConnection) {
  ComPtr<IOrvoConnection> connection = NewConnection();
  ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
  Subscribe(connection.get(), subscriber.get());
  ComPtr<_Connection> component;
  ASSERT_EQ(connection->get_ConnectionObject(component.put()), S_OK);
  ASSERT_EQ(connection->put_ConnectionString(Bstr(Wide(SqliteText())).get()), S_OK);
  ASSERT_EQ(connection->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  // The connection is destroyed while open, and the events of that close are then cleared from the
  // log.
  EXPECT_EQ(FinalRelease(connection), 0u);
  log_.clear();

  // The component lives on with the client: using it reaches nobody.
  ASSERT_EQ(component->Open(Bstr(Wide(SqliteText())).get(), nullptr, nullptr, -1), S_OK);
  ASSERT_EQ(component->Close(), S_OK);
  // An empty log shows that no event went to the destroyed connection's subscriber.
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(FinalRelease(component), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
  EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

TEST_F(ConnectionObjectTest, CreationFailsClearlyWithoutTheDatabaseComponent) {
  const auto zado = zarvo::testing::BuildDir() / "lib" / "libzado.so";
  // Without the database component registered, creating a connection must fail.
  ASSERT_EQ(zarvo::testing::RunRegsvr("/u /s " + zado.string()), 0);
  std::string shown;
  // The observer answers the modal message box itself and keeps its text, so the test does not
  // block; an ASSERT inside the lambda only returns from the lambda.
  ui::SetModalDialogObserver([&](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    shown = box->text().toStdString();
    box->done(QMessageBox::Ok);
  });
  ComPtr<IOrvoConnection> connection;
  const HRESULT result =
      CoCreateInstance(CLSID_OrvoConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvoConnection, connection.put_void());
  // The observer is removed right after creation, so later dialogs are not caught.
  ui::SetModalDialogObserver({});
  EXPECT_EQ(result, E_UNEXPECTED);
  EXPECT_FALSE(connection);
  EXPECT_EQ(shown,
            "Error creando objecto.  Por favor verifique que el Microsoft Data Access Components 2.1 (o posterior) ha "
            "sido instalado apropiadamente.");
  // A failed creation must leave nothing that keeps the server library loaded.
  EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace zarvo::connection::testing
