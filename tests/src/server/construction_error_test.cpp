#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QWindow>
#include <new>

#include "errors/exception.h"
#include "server/construction_error.h"
#include "server/hresult_error.h"
#include "ui/modal.h"

namespace zarvo::server::testing {
namespace {

TEST(ConstructionErrorText, AppendsAPeriodOnlyAfterACharacterAboveIt) {
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"abc", "abc."},
      {"abc.", "abc."},
      {"f(x)", "f(x)"},
      {"", ""},
      {"error 5", "error 5."},
      {"¿Qué?", "¿Qué?."},  // '?' is above '.'
      {"línea,", "línea,"},  // ',' and '-' are below it
      {"a-", "a-"},
      {"a/", "a/."},
      {"¡Sí!", "¡Sí!"},
      {"conexión", "conexión."},
      {"x ", "x "},
  };
  for (const auto& c : cases) EXPECT_EQ(ConstructionErrorText(c.message), c.shown) << '"' << c.message << '"';
}

// What the user was shown.
struct ShownBox {
  int count = 0;
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  uint style = 0;
  bool has_owner = true;
};

class ConstructionErrorBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo::ui::SetModalDialogObserver([this](QDialog* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      ++shown_.count;
      shown_.caption = box->windowTitle();
      shown_.text = box->text();
      shown_.icon = box->icon();
      shown_.buttons = static_cast<int>(box->buttons().size());
      shown_.style = box->property("zarvoMessageBoxStyle").toUInt();
      shown_.has_owner = box->windowHandle() != nullptr && box->windowHandle()->transientParent() != nullptr;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
  }
  void TearDown() override { zarvo::ui::SetModalDialogObserver({}); }

  ShownBox shown_;
};

TEST_F(ConstructionErrorBoxTest, ShowsTheMessageInAStopBoxWithoutOwnerAndFails) {
  const HRESULT hr = ReportConstructionFailure(std::make_exception_ptr(Exception("Falta la clave del registro")), true);
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(shown_.count, 1);
  EXPECT_EQ(shown_.caption, QString("RER Error"));
  EXPECT_EQ(shown_.text, QString("Falta la clave del registro."));
  EXPECT_EQ(shown_.icon, QMessageBox::Critical);
  EXPECT_EQ(shown_.buttons, 1);
  EXPECT_EQ(shown_.style, 0x10010u);
  EXPECT_FALSE(shown_.has_owner);
}

TEST_F(ConstructionErrorBoxTest, AMessageEndingInAPeriodOrParenthesisIsShownUnchanged) {
  for (const char* message : {"Type information missing for class TOrvoConnection.", "Error (code 3)"}) {
    shown_ = {};
    EXPECT_EQ(ReportConstructionFailure(std::make_exception_ptr(Exception(message)), true), E_UNEXPECTED);
    EXPECT_EQ(shown_.text, QString(message));
  }
}

TEST_F(ConstructionErrorBoxTest, FailedCallsAndOtherErrorsShowTheirDescription) {
  ReportConstructionFailure(std::make_exception_ptr(EHResultError(ZARVO_HR(0x8004ABCD))), true);
  EXPECT_EQ(shown_.text, QString("OLE error 8004ABCD."));
  ReportConstructionFailure(std::make_exception_ptr(std::bad_alloc()), true);
  EXPECT_EQ(shown_.text, QString::fromStdString(SystemTextFor(E_OUTOFMEMORY) + "."));
}

TEST_F(ConstructionErrorBoxTest, AClassThatDoesNotShowErrorsOnlyFails) {
  EXPECT_EQ(ReportConstructionFailure(std::make_exception_ptr(Exception("quiet")), false), E_UNEXPECTED);
  EXPECT_EQ(shown_.count, 0);
}

}  // namespace
}  // namespace zarvo::server::testing
