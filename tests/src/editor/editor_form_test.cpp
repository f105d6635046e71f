// The form itself: its controls as the user sees them, the keyboard, and the
// ways out of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <functional>

#include "automation/variant.h"
#include "editor_fixture.h"

namespace zarvo::editor::testing {
namespace {

constexpr char kStoredString[] = "Provider=SQLite;Data Source=/srv/ventas.db";

// The text a control shows, whatever its kind.
QString ShownText(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) return memo->toPlainText();
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  return {};
}

// The name of the focused control; the page control's tab bar stands for
// the page control.
std::string FocusedName() {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr) return "(none)";
  if (qobject_cast<QTabBar*>(focused) != nullptr) focused = focused->parentWidget();
  return focused->objectName().toStdString();
}

// Makes the form the active window, so that keys and focus reach it.
void Activate(QDialog* form) {
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
}

class EditorFormTest : public EditorTest {};

TEST_F(EditorFormTest, TheFormShowsTheConnectionInTheControlsOfItsDesign) {
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "Ventas del norte", kStoredString);
  const std::string guid = Text(connection.get(), &IOrvoConnection::get_GUID);
  EXPECT_EQ(Edit(connection.get(),
                 [&](QDialog* form) {
                   ASSERT_EQ(form->screen()->logicalDotsPerInch(), 96.0) << "the design's geometry is for 96 dpi";
                   EXPECT_EQ(form->windowTitle(), "Registro de Conexión - Orvo Corp");
                   EXPECT_EQ(form->size(), QSize(368, 432));
                   EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
                   EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
                   EXPECT_EQ(form->font().pixelSize(), 11);
                   EXPECT_EQ(form->windowModality(), Qt::ApplicationModal);
                   const QList<QSize> icon_sizes = form->windowIcon().availableSizes();
                   EXPECT_TRUE(icon_sizes.contains(QSize(16, 16)) && icon_sizes.contains(QSize(32, 32)));

                   auto* pages = Control<QTabWidget>(form, "pCtlConnection");
                   ASSERT_EQ(pages->count(), 1);
                   EXPECT_EQ(pages->tabText(0), "General");
                   EXPECT_EQ(pages->currentWidget(), Control<QWidget>(form, "tsGeneral"));
                   EXPECT_EQ(Control<QLabel>(form, "Image1")->pixmap().size(), QSize(32, 32));
                   EXPECT_EQ(Control<QFrame>(form, "Bevel1")->frameShape(), QFrame::HLine);

                   const struct {
                     const char* name;
                     const char* on;
                     QRect geometry;
                     std::string text;
                   } controls[] = {
                       {"pCtlConnection", "frmConnection", {8, 8, 353, 385}, ""},
                       {"Image1", "tsGeneral", {8, 16, 32, 32}, ""},
                       {"Label1", "tsGeneral", {8, 64, 59, 13}, "Descripción:"},
                       {"Label2", "tsGeneral", {8, 136, 55, 13}, "Creada por:"},
                       {"Bevel1", "tsGeneral", {8, 184, 329, 2}, ""},
                       {"Label3", "tsGeneral", {8, 200, 101, 13}, "Cadena de conexión:"},
                       {"edGUID", "tsGeneral", {48, 24, 289, 21}, guid},
                       {"mmDescription", "tsGeneral", {8, 80, 329, 49}, "Ventas del norte"},
                       {"edAuthor", "tsGeneral", {8, 152, 329, 21}, "Ana"},
                       {"edConnectionString", "tsGeneral", {8, 216, 305, 21}, kStoredString},
                       {"Button1", "tsGeneral", {320, 216, 17, 21}, "..."},
                       {"btnAccept", "frmConnection", {200, 400, 75, 25}, "Aceptar"},
                       {"btnCancel", "frmConnection", {288, 400, 75, 25}, "Cancelar"},
                       {"btnHelp", "frmConnection", {8, 400, 75, 25}, "Ayuda"},
                   };
                   for (const auto& c : controls) {
                     SCOPED_TRACE(c.name);
                     auto* control = Control<QWidget>(form, c.name);
                     ASSERT_NE(control, nullptr);
                     EXPECT_EQ(control->parentWidget()->objectName(), c.on);
                     EXPECT_EQ(ShownText(control).toStdString(), c.text);
                     if (auto* label = qobject_cast<QLabel*>(control); label != nullptr && !c.text.empty()) {
                       // Labels size themselves to their text, never below the design.
                       EXPECT_EQ(label->pos(), c.geometry.topLeft());
                       EXPECT_EQ(label->height(), c.geometry.height());
                       EXPECT_GE(label->width(), std::max(c.geometry.width(), label->sizeHint().width()));
                     } else {
                       EXPECT_EQ(control->geometry(), c.geometry);
                     }
                   }
                   EXPECT_TRUE(Control<QLineEdit>(form, "edGUID")->isReadOnly());
                   EXPECT_TRUE(Control<QLineEdit>(form, "edConnectionString")->isReadOnly());
                   EXPECT_EQ(Control<QLineEdit>(form, "edConnectionString")->cursorPosition(), 0)
                       << "a long string shows from its beginning";
                   EXPECT_FALSE(Control<QLineEdit>(form, "edAuthor")->isReadOnly());
                   EXPECT_FALSE(Control<QPlainTextEdit>(form, "mmDescription")->isReadOnly());
                   EXPECT_EQ(Control<QPlainTextEdit>(form, "mmDescription")->lineWrapMode(),
                             QPlainTextEdit::WidgetWidth);
                   EXPECT_TRUE(Control<QPushButton>(form, "btnAccept")->isDefault());
                   for (const char* name : {"edGUID", "edAuthor", "edConnectionString"}) {
                     EXPECT_EQ(Control<QLineEdit>(form, name)->maxLength(), 32767) << name << ": no limit of ours";
                   }
                   Control<QPushButton>(form, "btnHelp")->click();
                   EXPECT_TRUE(form->isVisible()) << "Ayuda does nothing";
                   Control<QPushButton>(form, "btnCancel")->click();
                 }),
            2);
  EXPECT_EQ(boxes_, std::vector<std::string>{});
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorFormTest, TabWalksTheControlsInTheDesignsOrder) {
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "Ventas", kStoredString);
  EXPECT_EQ(Edit(connection.get(),
                 [&](QDialog* form) {
                   Activate(form);
                   Control<QTabWidget>(form, "pCtlConnection")->setFocus();
                   std::vector<std::string> walked;
                   for (int step = 0; step < 10; ++step) {
                     walked.push_back(FocusedName());
                     QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                   }
                   EXPECT_EQ(walked, (std::vector<std::string>{"pCtlConnection", "edGUID", "mmDescription", "edAuthor",
                                                               "edConnectionString", "Button1", "btnAccept",
                                                               "btnCancel", "btnHelp", "pCtlConnection"}));
                   EXPECT_EQ(Control<QPlainTextEdit>(form, "mmDescription")->toPlainText(), "Ventas")
                       << "Tab in the memo moves on, it types nothing";
                   form->reject();
                 }),
            2);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorFormTest, EnterStartsALineInTheMemoAndPressesAceptarInTheAuthorField) {
  ComPtr<IOrvoConnection> connection = StoredConnection("", "", kStoredString);
  EXPECT_EQ(Edit(connection.get(),
                 [&](QDialog* form) {
                   Activate(form);
                   auto* memo = Control<QPlainTextEdit>(form, "mmDescription");
                   memo->setFocus();
                   QTest::keyClicks(memo, "primera");
                   QTest::keyClick(memo, Qt::Key_Return);
                   QTest::keyClicks(memo, "segunda");
                   QTest::keyClick(memo, Qt::Key_Enter);
                   QTest::keyClicks(memo, "tercera");
                   EXPECT_TRUE(form->isVisible());
                   EXPECT_EQ(memo->toPlainText(), "primera\nsegunda\ntercera");
                   auto* author = Control<QLineEdit>(form, "edAuthor");
                   author->setFocus();
                   QTest::keyClicks(author, "Ana");
                   QTest::keyClick(author, Qt::Key_Return);
                   EXPECT_FALSE(form->isVisible());
                 }),
            1);
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Ana");
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Description), "primera\r\nsegunda\r\ntercera");
  // Stored with CR LF, as records from the original platform carry them.
  EXPECT_NE(RegQuery(connection.get()).find("Descripción    REG_SZ    primera\r\nsegunda\r\ntercera"),
            std::string::npos)
      << RegQuery(connection.get());
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorFormTest, EscTheCloseBoxAndCancelarWriteNothing) {
  const struct {
    const char* way;
    std::function<void(QDialog*)> leave;
  } ways[] = {
      {"Esc", [](QDialog* form) { QTest::keyClick(Control<QLineEdit>(form, "edAuthor"), Qt::Key_Escape); }},
      {"close box", [](QDialog* form) { form->close(); }},
      {"Cancelar", [](QDialog* form) { Control<QPushButton>(form, "btnCancel")->click(); }},
  };
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "Ventas", kStoredString);
  const std::string stored = RegQuery(connection.get());
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    EXPECT_EQ(Edit(connection.get(),
                   [&](QDialog* form) {
                     Activate(form);
                     auto* author = Control<QLineEdit>(form, "edAuthor");
                     author->setFocus();
                     author->selectAll();
                     QTest::keyClicks(author, "Otra persona");
                     Control<QPlainTextEdit>(form, "mmDescription")->setPlainText("Otra cosa");
                     way.leave(form);
                     EXPECT_FALSE(form->isVisible());
                   }),
              2);
    EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Ana");
    EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Description), "Ventas");
    EXPECT_EQ(RegQuery(connection.get()), stored);
  }
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorFormTest, AScriptReachesEditByNameAndReadsTheModalResult) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  ComPtr<IDispatch> script = connection.as<IDispatch>();
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Edit")};
  ASSERT_EQ(script->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 207);
  VARIANT handle{};
  handle.vt = VT_I4;
  DISPPARAMS params{&handle, nullptr, 1, 0};
  automation::Variant result;
  drive_ = [](QDialog* form) { Control<QPushButton>(form, "btnCancel")->click(); };
  EXPECT_EQ(script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(forms_shown_, 1);
  EXPECT_EQ(result.get().vt, VT_I4);
  EXPECT_EQ(result.get().lVal, 2);
  script.reset();
  EXPECT_EQ(FinalRelease(connection), 0u);
}

// A screen of 144 dpi that Qt does not scale itself: the design's geometry
// and font grow by half. Run in a process of its own by the test below.
class ScaledScreen : public EditorTest {};

TEST_F(ScaledScreen, DISABLED_TheDesignGrowsWithTheScreensDpi) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  EXPECT_EQ(Edit(connection.get(),
                 [](QDialog* form) {
                   if (form->screen()->logicalDotsPerInch() != 144.0) {
                     form->reject();
                     GTEST_SKIP() << "meant for a screen of 144 dpi";
                   }
                   EXPECT_EQ(form->size(), QSize(552, 648));
                   EXPECT_EQ(form->font().pixelSize(), 17);  // 16.5 rounded
                   EXPECT_EQ(Control<QWidget>(form, "pCtlConnection")->geometry(), QRect(12, 12, 530, 578));
                   EXPECT_EQ(Control<QWidget>(form, "edGUID")->geometry(), QRect(72, 36, 434, 32));
                   EXPECT_EQ(Control<QWidget>(form, "btnAccept")->geometry(), QRect(300, 600, 113, 38));
                   EXPECT_EQ(Control<QLabel>(form, "Image1")->pixmap().size(), QSize(48, 48));
                   form->reject();
                 }),
            2);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorFormTest, OnAScreenOfAnotherDpiTheDesignIsScaled) {
  std::string output;
  EXPECT_TRUE(RunThisBinaryWith("QT_QPA_PLATFORM=offscreen QT_ENABLE_HIGHDPI_SCALING=0 QT_FONT_DPI=144",
                                "ScaledScreen.*", &output))
      << output;
}

}  // namespace
}  // namespace zarvo::editor::testing
