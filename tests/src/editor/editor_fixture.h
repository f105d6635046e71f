// The connection editor as a user meets it: a registered server, data-link
// service and database component in a registry sandbox, a connection made
// through CoCreateInstance, and its Edit driven offscreen through the
// modal-dialog observer (the form, the data-link sheet it opens and the
// message boxes of both).
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "connection_fixture.h"

namespace zarvo::editor::testing {

using connection::testing::Bstr;
using connection::testing::ComPtr;
using connection::testing::EventLog;
using connection::testing::FinalRelease;
using connection::testing::Subscriber;
using connection::testing::Utf8;
using connection::testing::Wide;

// The form's control named `name` (a test failure when there is none).
template <class T>
T* Control(QWidget* form, const char* name) {
  T* control = form->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}

// Runs this test binary again with `environment` (given to env(1)), on the
// tests `filter` names, disabled ones included; answers whether every one
// passed (none skipped), with the run's output for the failure message.
bool RunThisBinaryWith(const std::string& environment, const std::string& filter, std::string* output);

class EditorTest : public connection::testing::RegisteredServer {
 protected:
  // Registers the data-link service too and installs the observer: message
  // boxes are recorded in boxes_ and answered OK; the form goes to drive_
  // and the data-link sheet to drive_sheet_. A form or sheet the driver
  // leaves open is cancelled (a test failure), so a failing test cannot hang.
  void SetUp() override;
  void TearDown() override;

  // Edit(owner) on `connection` with `drive` acting on the form; answers
  // Edit's result, expecting the call to succeed.
  LONG Edit(IOrvoConnection* connection, std::function<void(QDialog*)> drive, LONG owner = 0);

  // A placed connection with these fields, saved, then a fresh object loaded
  // from its record: a connection as the manager hands it out.
  ComPtr<IOrvoConnection> StoredConnection(const std::string& author, const std::string& description,
                                           const std::string& connection_string);

  // The connection's text property (UTF-8).
  static std::string Text(IOrvoConnection* connection, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*get)(BSTR*));
  static void Set(IOrvoConnection* connection, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*put)(BSTR),
                  const std::string& value);
  // `reg query` of the connection's record key (its listing, UTF-8).
  std::string RegQuery(IOrvoConnection* connection);

  std::function<void(QDialog*)> drive_;
  std::function<void(QDialog*)> drive_sheet_;
  std::vector<std::string> boxes_;
  int forms_shown_ = 0;
  int sheets_shown_ = 0;
};

}  // namespace zarvo::editor::testing
