#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <thread>

#include "ui/modal.h"
#include "ui/window.h"

namespace {

using zarvo::ui::HandleFromWindowId;
using zarvo::ui::RunModal;
using zarvo::ui::SetModalDialogObserver;

class ModalDialogHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zarvo::ui::EnsureApplication()); }
  void TearDown() override { SetModalDialogObserver({}); }
};

TEST_F(ModalDialogHost, TheApplicationObjectIsMadeOnceAndKept) {
  QCoreApplication* first = QCoreApplication::instance();
  ASSERT_NE(qobject_cast<QApplication*>(first), nullptr);
  EXPECT_TRUE(zarvo::ui::EnsureApplication());
  EXPECT_EQ(QCoreApplication::instance(), first);
}

TEST_F(ModalDialogHost, ReturnsTheResultTheDialogEndsWith) {
  for (int result : {int{QDialog::Accepted}, int{QDialog::Rejected}, 42}) {
    SetModalDialogObserver([result](QDialog* dialog) { dialog->done(result); });
    QDialog dialog;
    EXPECT_EQ(RunModal(dialog, nullptr), result);
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST_F(ModalDialogHost, TheObserverSeesTheDialogShownAndModal) {
  QDialog* seen = nullptr;
  bool visible = false;
  bool modal = false;
  SetModalDialogObserver([&](QDialog* dialog) {
    seen = dialog;
    visible = dialog->isVisible();
    modal = QApplication::activeModalWidget() == dialog;
    dialog->accept();
  });
  QDialog dialog;
  RunModal(dialog, nullptr);
  EXPECT_EQ(seen, &dialog);
  EXPECT_TRUE(visible);
  EXPECT_TRUE(modal);
}

TEST_F(ModalDialogHost, SettingAnObserverHandsBackThePreviousOne) {
  int calls = 0;
  SetModalDialogObserver([&calls](QDialog* dialog) {
    ++calls;
    dialog->accept();
  });
  zarvo::ui::ModalDialogObserver previous = SetModalDialogObserver({});
  ASSERT_TRUE(previous);
  SetModalDialogObserver(previous);
  QDialog dialog;
  RunModal(dialog, nullptr);
  EXPECT_EQ(calls, 1);
}

TEST_F(ModalDialogHost, DialogIsTransientForAnOwnWindowNamedByItsId) {
  QWidget owner;
  owner.show();
  const WId id = owner.winId();
  QWindow* transient_parent = nullptr;
  SetModalDialogObserver([&](QDialog* dialog) {
    transient_parent = dialog->windowHandle()->transientParent();
    dialog->accept();
  });
  QDialog dialog;
  RunModal(dialog, HandleFromWindowId(id));
  EXPECT_EQ(transient_parent, owner.windowHandle());
}

TEST_F(ModalDialogHost, AnOwnerIdThatNamesNoWindowStillShowsTheDialog) {
  int calls = 0;
  SetModalDialogObserver([&](QDialog* dialog) {
    ++calls;
    dialog->accept();
  });
  QDialog dialog;
  EXPECT_EQ(RunModal(dialog, HandleFromWindowId(0x7fff1234)), QDialog::Accepted);
  EXPECT_EQ(calls, 1);
}

TEST_F(ModalDialogHost, NestedDialogsAreEachOfferedToTheObserver) {
  std::vector<QString> order;
  SetModalDialogObserver([&](QDialog* dialog) {
    order.push_back(dialog->objectName());
    if (dialog->objectName() == "outer") {
      QDialog inner;
      inner.setObjectName("inner");
      RunModal(inner, HandleFromWindowId(dialog->winId()));
    }
    dialog->accept();
  });
  QDialog outer;
  outer.setObjectName("outer");
  EXPECT_EQ(RunModal(outer, nullptr), QDialog::Accepted);
  EXPECT_EQ(order, (std::vector<QString>{"outer", "inner"}));
}

// The owner a message box takes when it belongs to whatever the user works in.
TEST_F(ModalDialogHost, ActiveWindowIsTheFocusedWindowOrNone) {
  {
    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(GetActiveWindow(), HandleFromWindowId(window.winId()));
    // Windows belong to the application object's thread; another has none.
    HWND from_other_thread = HandleFromWindowId(1);
    std::thread([&] { from_other_thread = GetActiveWindow(); }).join();
    EXPECT_EQ(from_other_thread, nullptr);
  }
  QApplication::processEvents();
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

// A question asked from inside a modal dialog (an editor, for example)
// belongs to that dialog, not to the window behind it.
TEST_F(ModalDialogHost, ActiveWindowInsideAModalDialogIsThatDialog) {
  QWidget main_window;
  main_window.show();
  main_window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main_window));
  HWND seen = nullptr;
  WId dialog_id = 0;
  SetModalDialogObserver([&](QDialog* dialog) {
    seen = GetActiveWindow();
    dialog_id = dialog->winId();
    dialog->accept();
  });
  QDialog dialog;
  RunModal(dialog, HandleFromWindowId(main_window.winId()));
  ASSERT_NE(dialog_id, WId{0});
  EXPECT_EQ(seen, HandleFromWindowId(dialog_id));
}

}  // namespace
