// The manager as clients meet it, on top of the connection tests' sandbox:
// records stored through real connections, a manager created by ProgID and
// pointed at them, and a subscriber to its events.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>

#include <string>
#include <vector>

#include "automation/connection_points.h"
#include "automation/variant.h"
#include "connection_fixture.h"
#include "ui/modal.h"

namespace zarvo::connection::testing {

inline constexpr char kKeyPath[] = "Software\\Orvo\\Conexiones";

class ManagerTest : public RegisteredServer {
 protected:
  void TearDown() override {
    if (manager_) {
      AnswerQuestions(true);
      manager_->put_Active(VARIANT_FALSE);
      EXPECT_EQ(FinalRelease(manager_), 0u) << "the manager is still referenced";
      if (subscriber_) {
        EXPECT_EQ(FinalRelease(subscriber_), 0u);
      }
      for (auto& more : more_subscribers_) EXPECT_EQ(FinalRelease(more), 0u);
    }
    ui::SetModalDialogObserver({});
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
    RegisteredServer::TearDown();
  }

  // Stores one record under HKCU\`key_path`\`guid` through a connection.
  void StoreRecord(const std::string& guid, const std::string& description = "d",
                   const std::string& key_path = kKeyPath, const std::string& connection_string = "cs") {
    ComPtr<IOrvoConnection> connection = PlacedConnection(key_path);
    EXPECT_EQ(connection->put_GUID(Bstr(Wide(guid)).get()), S_OK);
    EXPECT_EQ(connection->put_Description(Bstr(Wide(description)).get()), S_OK);
    EXPECT_EQ(connection->put_ConnectionString(Bstr(Wide(connection_string)).get()), S_OK);
    VARIANT_BOOL saved = VARIANT_FALSE;
    EXPECT_EQ(connection->Save(&saved), S_OK) << LastErrorText();
    EXPECT_EQ(FinalRelease(connection), 0u);
  }

  // A manager by ProgID with a subscriber; placed at HKCU\`key_path` with the
  // pass phrase "clave" unless `placed` is false.
  void MakeManager(bool placed = true, const std::string& key_path = kKeyPath) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZarvoConnections.OrvoConnections", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvoConnections, manager_.put_void()), S_OK)
        << LastErrorText();
    subscriber_ = com::Make<Subscriber>("mgr", log_, false, DIID_IOrvoConnectionsEvents);
    SubscribeTo(manager_.get(), subscriber_.get());
    if (!placed) return;
    ASSERT_EQ(manager_->put_RootKey(automation::Variant(static_cast<LONG>(0x80000001u)).get()), S_OK);
    ASSERT_EQ(manager_->put_RegistryKey(Bstr(Wide(key_path)).get()), S_OK);
    ASSERT_EQ(manager_->put_Password(Bstr(u"clave").get()), S_OK);
  }
  static void SubscribeTo(IUnknown* source, IUnknown* sink) { Subscribe(source, sink, DIID_IOrvoConnectionsEvents); }

  LONG Count() {
    LONG count = -1;
    EXPECT_EQ(manager_->get_Count(&count), S_OK);
    return count;
  }
  VARIANT_BOOL Active() {
    VARIANT_BOOL active = 0;
    EXPECT_EQ(manager_->get_Active(&active), S_OK);
    return active;
  }
  ComPtr<IOrvoConnection> Item(LONG index) {
    ComPtr<IOrvoConnection> item;
    EXPECT_EQ(manager_->get_Items(index, item.put()), S_OK) << LastErrorText();
    return item;
  }
  static std::string GuidOf(IOrvoConnection* connection) {
    Bstr guid;
    EXPECT_EQ(connection->get_GUID(guid.put()), S_OK);
    return Utf8(guid.get());
  }
  // Answers the next question box with `yes`, remembering its text.
  void AnswerQuestions(bool yes) {
    ui::SetModalDialogObserver([this, yes](QDialog* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      questions_.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
  }

  ComPtr<IOrvoConnections> manager_;
  ComPtr<Subscriber> subscriber_;
  // Further subscribers of the manager, checked once the manager is gone.
  std::vector<ComPtr<Subscriber>> more_subscribers_;
  std::vector<std::string> questions_;
};

}  // namespace zarvo::connection::testing
