#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <QWindow>

#include "ui/modal.h"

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

}  // namespace
