// "..." and the data-link sheet; the form on a display, and with none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "com/implements.h"
#include "editor_fixture.h"
#include "sheet_fixture.h"
#include "support/regsvr.h"
#include "support/temp_dir.h"
#include "ui/modal.h"

namespace zarvo::editor::testing {
namespace {

using oledb::testing::Field;
using oledb::testing::Press;
using oledb::testing::Retype;
using oledb::testing::Settle;

// Shared by three tests as a full server string: the sheet is expected to split it into host,
// database and password fields, and a failed browse must leave it unchanged in the form.
constexpr char kServerString[] =
    "Provider=PostgreSQL;Host=db.example;Port=5432;Database=sales;User ID=ana;Password=s3cret";

// Reads the form's connection-string line edit, which is where an accepted sheet writes its
// result.
QString ConnectionField(QDialog* form) { return Control<QLineEdit>(form, "edConnectionString")->text(); }
// Button1 opens the data-link sheet; each click that opens one runs drive_sheet_ on it and adds to
// sheets_shown_.
void PressBrowse(QDialog* form) { Control<QPushButton>(form, "Button1")->click(); }

// Reuses EditorTest's setup under its own test-group name.
class EditorPromptTest : public EditorTest {};

TEST_F(EditorPromptTest, WithAnEmptyFieldTheSheetStartsWithoutADataSource) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  // drive_sheet_ is run on the sheet once it is shown and plays the user; this one checks that it
  // starts on the first provider row with an empty SQLite source.
  drive_sheet_ = [](QDialog* sheet) {
    EXPECT_EQ(Control<QListWidget>(sheet, "providerList")->currentRow(), 0);
    EXPECT_EQ(Field(sheet, "sqliteDataSource")->text(), "");
    Retype(Field(sheet, "sqliteDataSource"), "/data/nueva.db");
    Press(sheet, QDialogButtonBox::Ok);
  };
  // Edit drives the form with the lambda; throughout these tests a rejected form yields 2 and an
  // accepted one yields 1.
  EXPECT_EQ(Edit(connection.get(),
                 [](QDialog* form) {
                   PressBrowse(form);
                   // The sheet's result is written into the form field alone, as a string rebuilt
                   // from the provider and the typed path.
                   EXPECT_EQ(ConnectionField(form), "Provider=SQLite;Data Source=/data/nueva.db");
                   form->reject();
                 }),
            2);
  EXPECT_EQ(sheets_shown_, 1);
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_ConnectionString), "")
      << "nothing reaches the connection before Aceptar";
  // FinalRelease gives the remaining reference count, so 0 means Edit kept no reference to the
  // connection.
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorPromptTest, AnAcceptedSheetEditsTheFieldsStringWithThePasswordIncluded) {
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "Ventas", kServerString);
  drive_sheet_ = [](QDialog* sheet) {
    // The data source made from the field's string.
    EXPECT_EQ(Field(sheet, "pgHost")->text(), "db.example");
    EXPECT_EQ(Field(sheet, "pgPassword")->text(), "s3cret");
    // Only the database changes, so kEdited differs from kServerString in that one part.
    Retype(Field(sheet, "pgDatabase"), "archivo");
    Press(sheet, QDialogButtonBox::Ok);
  };
  constexpr char kEdited[] =
      "Provider=PostgreSQL;Host=db.example;Port=5432;Database=archivo;User ID=ana;Password=s3cret";
  EXPECT_EQ(Edit(connection.get(),
                 [&](QDialog* form) {
                   PressBrowse(form);
                   EXPECT_EQ(ConnectionField(form), kEdited);
                   // Accepting the form is what copies the field into the connection, as the next
                   // check shows.
                   Control<QPushButton>(form, "btnAccept")->click();
                 }),
            1);
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_ConnectionString), kEdited);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorPromptTest, ACancelledSheetLeavesTheFieldAsItWas) {
  // The empty, the valid and an unparseable string are each put through the same cancel, so none
  // of them may be rewritten by the sheet.
  for (const char* given : {"", kServerString, "not a connection string at all"}) {
    // Labels any failure in this pass with the string under test.
    SCOPED_TRACE(given);
    ComPtr<IOrvoConnection> connection = PlacedConnection();
    Set(connection.get(), &IOrvoConnection::put_ConnectionString, given);
    drive_sheet_ = [](QDialog* sheet) {
      // An edit the sheet's Cancel has to throw away.
      Field(sheet, "sqliteDataSource")->setText("/cambiado.db");
      Press(sheet, QDialogButtonBox::Cancel);
    };
    EXPECT_EQ(Edit(connection.get(),
                   [&](QDialog* form) {
                     PressBrowse(form);
                     EXPECT_EQ(ConnectionField(form), given);
                     form->reject();
                   }),
              2);
    EXPECT_EQ(FinalRelease(connection), 0u);
  }
  // One sheet per pass and no message box, not even for the unparseable string.
  EXPECT_EQ(sheets_shown_, 3);
  EXPECT_EQ(boxes_, std::vector<std::string>{});
}

TEST_F(EditorPromptTest, AServiceThatCannotBeCreatedIsShownAndTheDialogStaysOpen) {
  const auto lib = zarvo::testing::BuildDir() / "lib";
  // Unregisters the provider library so the sheet's service cannot be created; without that the
  // test means nothing, hence ASSERT.
  ASSERT_EQ(zarvo::testing::RunRegsvr("/u /s " + (lib / "libzoledb.so").string()), 0);
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "Ventas", kServerString);
  EXPECT_EQ(Edit(connection.get(),
                 [](QDialog* form) {
                   PressBrowse(form);
                   EXPECT_TRUE(form->isVisible());
                   EXPECT_EQ(ConnectionField(form), kServerString);
                   form->reject();
                 }),
            2);
  EXPECT_EQ(sheets_shown_, 0);
  ASSERT_EQ(boxes_.size(), 1u);
  // rfind starting at 0 only matches at the front, so this is a prefix check.
  EXPECT_EQ(boxes_[0].rfind("RER Error: ", 0), 0u) << boxes_[0];
  EXPECT_GT(boxes_[0].size(), std::string("RER Error: ").size()) << "the failure says what failed";
  EXPECT_EQ(FinalRelease(connection), 0u);
}

// Where the pictures go: ZARVO_SCREENSHOT_DIR when the caller names one,
// else a temporary directory. Names carry the Qt platform they were taken on.
class Pictures {
 public:
  // An empty variable counts as unset and falls back to the temporary directory.
  Pictures() {
    const char* chosen = std::getenv("ZARVO_SCREENSHOT_DIR");
    dir_ = chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen) : temp_.path();
  }
  void Save(const QPixmap& picture, const std::string& name) {
    const auto path =
        dir_ / ("connection_editor_" + name + "_" + QGuiApplication::platformName().toStdString() + ".png");
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));
    // Checks that the saved file is bigger than 1000 bytes, not just that it exists.
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
    // Prints the path so whoever ran the test can find the picture.
    std::printf("screenshot: %s\n", path.c_str());
  }

 private:
  zarvo::testing::TempDir temp_;
  std::filesystem::path dir_;
};

// The form filled from a real record, the sheet opened from it, and the
// whole screen with an owner window behind the form: the form is modal,
// transient for its owner, and centred on the screen.
TEST_F(EditorPromptTest, TheFormIsModalAndCentredAndItsPicturesCanBeTaken) {
  // A CRLF description with non-ASCII text, so the pictured form shows a multi-line memo.
  ComPtr<IOrvoConnection> connection =
      StoredConnection("Ana Pérez", "Base de ventas de la región norte,\r\ncon los pedidos desde 2019.", kServerString);
  // The owner is shown and exposed before Edit so that its winId is a native handle the form can
  // be made transient for.
  QWidget owner;
  owner.setWindowTitle(QStringLiteral("Aplicación cliente"));
  owner.resize(640, 480);
  owner.move(10, 10);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  Pictures pictures;
  drive_sheet_ = [&](QDialog* sheet) {
    Settle();
    pictures.Save(sheet->grab(), "data_link_sheet");
    Press(sheet, QDialogButtonBox::Cancel);
  };
  // Passed as Edit's third argument; the form's transientParent is then expected to be this
  // window.
  const LONG owner_id = static_cast<LONG>(owner.winId());
  EXPECT_EQ(Edit(
                connection.get(),
                [&](QDialog* form) {
                  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
                  EXPECT_EQ(QApplication::activeModalWidget(), form);
                  EXPECT_EQ(form->windowModality(), Qt::ApplicationModal);
                  ASSERT_NE(form->windowHandle(), nullptr);
                  EXPECT_EQ(form->windowHandle()->transientParent(), owner.windowHandle());
                  const QRect screen = form->screen()->geometry();
                  const QRect placed = form->frameGeometry();
                  // The allowed gap is the frame width minus the client width plus one; with an
                  // 820 px frame round an 800 px form the centres may be up to 21 px apart.
                  EXPECT_LE(std::abs(placed.center().x() - screen.center().x()), placed.width() - form->width() + 1);
                  EXPECT_LE(std::abs(placed.center().y() - screen.center().y()), placed.height() - form->height() + 1);
                  Settle();
                  pictures.Save(form->grab(), "form");
                  // grabWindow(0) takes the whole screen, owner window included.
                  pictures.Save(form->screen()->grabWindow(0), "screen");
                  // Opens the sheet, which drive_sheet_ pictures and then cancels.
                  PressBrowse(form);
                  form->reject();
                },
                owner_id),
            2);
  EXPECT_EQ(sheets_shown_, 1);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

// Without a display. The test runs this binary again with no display to
// reach, where the disabled test below makes the one Edit call; its
// fixture does not ask for the application object that EditorTest needs.
class HeadlessEdit : public connection::testing::RegisteredServer {};

TEST_F(HeadlessEdit, DISABLED_EditFailsClearlyBeforeAnyNotification) {
  // Skips itself wherever a display is reachable, such as an ordinary run started by hand.
  if (ui::DisplayAvailable()) GTEST_SKIP() << "meant for a process without a display";
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
  Subscribe(connection.get(), subscriber.get());
  // Preset to -1 so the check below proves Edit wrote 0 into it.
  LONG result = -1;
  EXPECT_EQ(connection->Edit(0, &result), E_UNEXPECTED);
  EXPECT_EQ(LastErrorText(),
            "No se puede mostrar el registro de conexión: no hay una pantalla disponible para este hilo");
  EXPECT_EQ(result, 0);
  // The failure comes before any event reaches the subscriber.
  EXPECT_EQ(log_, EventLog{}) << "no notification";
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

TEST_F(EditorTest, WithoutADisplayEditFailsClearlyBeforeAnyNotificationAndTheHostRuns) {
  std::string output;
  // Unsets both display variables and forces the xcb platform so Qt finds no display, then runs
  // only the HeadlessEdit tests; their output is shown on failure.
  EXPECT_TRUE(RunThisBinaryWith("-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", "HeadlessEdit.*", &output))
      << output;
}

}  // namespace
}  // namespace zarvo::editor::testing
