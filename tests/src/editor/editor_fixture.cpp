#include "editor_fixture.h"

#include <sys/wait.h>

#include <QMessageBox>
#include <cstdio>
#include <filesystem>

#include "support/regsvr.h"
#include "ui/modal.h"

namespace zarvo::editor::testing {
namespace {

// Calls `driver` on `dialog`, then cancels what it left open.
void DriveAndClose(const std::function<void(QDialog*)>& driver, QDialog* dialog, const char* what) {
  if (driver) driver(dialog);
  if (dialog->isVisible()) {
    ADD_FAILURE() << "the driver left the " << what << " open";
    dialog->reject();
  }
}

}  // namespace

bool RunThisBinaryWith(const std::string& environment, const std::string& filter, std::string* output) {
  const std::string command = "env " + environment + " " + std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --gtest_also_run_disabled_tests --gtest_filter='" + filter + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output->append(buffer);
  const int status = pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output->find("[  PASSED  ]") != std::string::npos &&
         output->find("[  SKIPPED ]") == std::string::npos;
}

void EditorTest::SetUp() {
  RegisteredServer::SetUp();
  const auto lib = zarvo::testing::BuildDir() / "lib";
  ASSERT_EQ(zarvo::testing::RunRegsvr("/s " + (lib / "libzoledb.so").string()), 0);
  ASSERT_TRUE(ui::EnsureApplication());
  ui::SetModalDialogObserver([this](QDialog* dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      boxes_.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
      box->done(QMessageBox::Ok);
    } else if (dialog->objectName() == "frmConnection") {
      ++forms_shown_;
      DriveAndClose(drive_, dialog, "form");
    } else {
      ++sheets_shown_;
      DriveAndClose(drive_sheet_, dialog, "data-link sheet");
    }
  });
}

void EditorTest::TearDown() {
  ui::SetModalDialogObserver({});
  RegisteredServer::TearDown();
}

LONG EditorTest::Edit(IOrvoConnection* connection, std::function<void(QDialog*)> drive, LONG owner) {
  drive_ = std::move(drive);
  LONG result = -1;
  EXPECT_EQ(connection->Edit(owner, &result), S_OK) << LastErrorText();
  drive_ = nullptr;
  return result;
}

ComPtr<IOrvoConnection> EditorTest::StoredConnection(const std::string& author, const std::string& description,
                                                     const std::string& connection_string) {
  ComPtr<IOrvoConnection> original = PlacedConnection();
  Set(original.get(), &IOrvoConnection::put_Author, author);
  Set(original.get(), &IOrvoConnection::put_Description, description);
  Set(original.get(), &IOrvoConnection::put_ConnectionString, connection_string);
  VARIANT_BOOL saved = VARIANT_FALSE;
  EXPECT_EQ(original->Save(&saved), S_OK) << LastErrorText();
  ComPtr<IOrvoConnection> loaded = PlacedConnection();
  Set(loaded.get(), &IOrvoConnection::put_GUID, Text(original.get(), &IOrvoConnection::get_GUID));
  EXPECT_EQ(loaded->Load(), S_OK) << LastErrorText();
  EXPECT_EQ(FinalRelease(original), 0u);
  return loaded;
}

std::string EditorTest::Text(IOrvoConnection* connection, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*get)(BSTR*)) {
  Bstr value;
  EXPECT_EQ((connection->*get)(value.put()), S_OK);
  return Utf8(value.get());
}

void EditorTest::Set(IOrvoConnection* connection, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*put)(BSTR),
                     const std::string& value) {
  EXPECT_EQ((connection->*put)(Bstr(Wide(value)).get()), S_OK);
}

std::string EditorTest::RegQuery(IOrvoConnection* connection) {
  std::string listing;
  EXPECT_EQ(
      RunTool("reg query 'HKCU\\Software\\Orvo\\Conexiones\\" + Text(connection, &IOrvoConnection::get_GUID) + "'",
              &listing),
      0);
  return listing;
}

}  // namespace zarvo::editor::testing
