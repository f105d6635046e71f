// The manager's New: the editor dialog, driven as a user would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>

#include <cstdio>
#include <filesystem>

#include "manager_fixture.h"

namespace zarvo::connection::testing {
namespace {

constexpr char kA[] = "{A0000000-0000-4000-8000-00000000000A}";

class ManagerNewTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ASSERT_TRUE(ui::EnsureApplication());
    StoreRecord(kA);
    MakeManager();
    ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
    log_.clear();
  }
  // The next editor dialog gets `description` typed and `button` pressed.
  void DriveEditor(const char* description, const char* button) {
    ui::SetModalDialogObserver([this, description, button](QDialog* dialog) {
      ASSERT_EQ(dialog->objectName(), "frmConnection");
      ++forms_shown_;
      dialog->findChild<QWidget*>("mmDescription")->setProperty("plainText", QString::fromUtf8(description));
      dialog->findChild<QPushButton*>(button)->click();
    });
  }
  bool New(HRESULT expected = S_OK) {
    VARIANT_BOOL added = VARIANT_TRUE;
    EXPECT_EQ(manager_->New(0, &added), expected) << LastErrorText();
    return added == VARIANT_TRUE;
  }
  int forms_shown_ = 0;
};

TEST_F(ManagerNewTest, AnAcceptedDialogAddsTheSavedConnectionLast) {
  DriveEditor("Nueva conexión", "btnAccept");
  EXPECT_TRUE(New());
  EXPECT_EQ(forms_shown_, 1);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(log_, EventLog{"mgr:201(3)(1)"});
  ComPtr<IOrvoConnection> added = Item(1);
  const std::string guid = GuidOf(added.get());
  EXPECT_NE(guid, kA);
  std::string listing;
  ASSERT_EQ(RunTool(std::string("reg query 'HKCU\\") + kKeyPath + "\\" + guid + "'", &listing), 0);
  EXPECT_NE(listing.find("Nueva conexión"), std::string::npos) << listing;
}

TEST_F(ManagerNewTest, ACancelledDialogAddsNothing) {
  DriveEditor("descartada", "btnCancel");
  EXPECT_FALSE(New());
  EXPECT_EQ(forms_shown_, 1);
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(log_.empty());
}

// Without a display: this binary runs again with no display to reach, where
// the disabled test makes the one New call.
class HeadlessNew : public ManagerTest {};

TEST_F(HeadlessNew, DISABLED_NewFailsAndAddsNothing) {
  if (ui::DisplayAvailable()) GTEST_SKIP() << "meant for a process without a display";
  StoreRecord(kA);
  MakeManager();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  log_.clear();
  VARIANT_BOOL added = VARIANT_TRUE;
  EXPECT_EQ(manager_->New(0, &added), E_UNEXPECTED);
  EXPECT_FALSE(LastErrorText().empty());
  EXPECT_EQ(added, VARIANT_FALSE);
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(log_.empty());
}

// Headless deactivation: nobody to ask, so the answer is No and nothing is
// closed behind the client's back.
TEST_F(HeadlessNew, DISABLED_DeactivationWithAnOpenConnectionLeavesItOpen) {
  if (ui::DisplayAvailable()) GTEST_SKIP() << "meant for a process without a display";
  StoreRecord(kA, "d", kKeyPath,
              "Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + (registry_dir() / "open.db").string());
  MakeManager();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  ComPtr<IOrvoConnection> first = Item(0);
  ASSERT_EQ(first->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  log_.clear();
  ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
  EXPECT_EQ(Active(), VARIANT_TRUE);
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(log_.empty());
  VARIANT_BOOL open = VARIANT_FALSE;
  ASSERT_EQ(first->get_Active(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
  ASSERT_EQ(first->put_Active(VARIANT_FALSE), S_OK);
}

TEST_F(ManagerTest, WithoutADisplayNewFailsAndDeactivationAnswersNo) {
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --gtest_also_run_disabled_tests --gtest_filter='HeadlessNew.*' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

}  // namespace
}  // namespace zarvo::connection::testing
