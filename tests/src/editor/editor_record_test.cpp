// "Aceptar" and the connection's record: what is written where, what the
// subscribers hear, and what happens when the record cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>

#include "com/implements.h"
#include "editor_fixture.h"
#include "support/temp_dir.h"

namespace zarvo::editor::testing {
namespace {

// A stored string that the tests expect to find unchanged after every edit.
constexpr char kStoredString[] = "Provider=SQLite;Data Source=/srv/ventas.db";
// The exact message boxes_ must hold when a connection has no registry root and key.
constexpr char kRegistryInfo[] =
    "RER Error: Necesita especificar la raiz y llave del registro en donde se va a grabar y/o cargar la "
    "información de la conexión.";
// The exact message shown when writing the record fails.
constexpr char kWritingRecord[] =
    "RER Error: ERROR!, ocurrió un problema al tratar de grabar el registro, verifique sus privilegios para "
    "escribir en el registro.";

void PressAccept(QDialog* form) { Control<QPushButton>(form, "btnAccept")->click(); }

class EditorRecordTest : public EditorTest {
 protected:
  // Subscribes a receiver that logs as "sub".
  ComPtr<Subscriber> Listen(IOrvoConnection* connection) {
    ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
    Subscribe(connection, subscriber.get());
    return subscriber;
  }
};

TEST_F(EditorRecordTest, AceptarOnAnUnchangedDialogRewritesTheRecord) {
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "Ventas", kStoredString);
  const std::string key = "HKCU\\Software\\Orvo\\Conexiones\\" + Text(connection.get(), &IOrvoConnection::get_GUID);
  // Removes one value from the record so that accepting an unchanged dialog can only pass if the
  // whole record is written again.
  ASSERT_EQ(RunTool("reg delete '" + key + "' /v 'Creada por' /f", nullptr), 0);
  ASSERT_EQ(RegQuery(connection.get()).find("Creada por"), std::string::npos);
  ComPtr<Subscriber> subscriber = Listen(connection.get());

  // PressAccept serves as the whole driver, so nothing in the form is touched.
  EXPECT_EQ(Edit(connection.get(), PressAccept), 1);
  // Editing is announced before the form shows; the save follows.
  EXPECT_EQ(log_, (EventLog{"sub:209(1)", "sub:209(2)"}));
  const std::string listing = RegQuery(connection.get());
  EXPECT_NE(listing.find("Creada por    REG_SZ    Ana"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Descripción    REG_SZ    Ventas"), std::string::npos) << listing;
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_ConnectionString), kStoredString);
  EXPECT_EQ(boxes_, std::vector<std::string>{});
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

// A rejected form leaves only the first event, with no save after it.
TEST_F(EditorRecordTest, SubscribersHearOfEditingAlsoWhenTheUserCancels) {
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "Ventas", kStoredString);
  ComPtr<Subscriber> subscriber = Listen(connection.get());
  EXPECT_EQ(Edit(connection.get(),
                 [&](QDialog* form) {
                   EXPECT_EQ(log_, EventLog{"sub:209(1)"}) << "heard before the form shows";
                   form->reject();
                 }),
            2);
  EXPECT_EQ(log_, EventLog{"sub:209(1)"});
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

TEST_F(EditorRecordTest, AMultiLineDescriptionFromTheRecordShowsItsLinesAndKeepsItsBreaks) {
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "línea uno\r\nlínea dos\r\n", kStoredString);
  EXPECT_EQ(Edit(connection.get(),
                 [](QDialog* form) {
                   auto* memo = Control<QPlainTextEdit>(form, "mmDescription");
                   // The record's CRLF breaks show as LF in the memo.
                   EXPECT_EQ(memo->toPlainText(), "línea uno\nlínea dos\n");
                   // Three blocks, because the trailing break leaves an empty last line.
                   EXPECT_EQ(memo->document()->blockCount(), 3);
                   PressAccept(form);
                 }),
            1);
  // Accepting turns the LF breaks back into CRLF in both the property and the record.
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Description), "línea uno\r\nlínea dos\r\n");
  EXPECT_NE(RegQuery(connection.get()).find("Descripción    REG_SZ    línea uno\r\nlínea dos\r\n"), std::string::npos);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorRecordTest, TextCrossesThroughTheAnsiCodePage) {
  // What the code page lacks shows as "?" and is written back so.
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  Set(connection.get(), &IOrvoConnection::put_Author, "Łukasz Müller €");
  Set(connection.get(), &IOrvoConnection::put_Description, "Ωmega");
  EXPECT_EQ(Edit(connection.get(),
                 [](QDialog* form) {
                   // Characters the code page has, such as ü and €, pass through; the others show
                   // as "?".
                   EXPECT_EQ(Control<QLineEdit>(form, "edAuthor")->text(), "?ukasz Müller €");
                   EXPECT_EQ(Control<QPlainTextEdit>(form, "mmDescription")->toPlainText(), "?mega");
                   Control<QLineEdit>(form, "edAuthor")->setText("Zoë ☃");
                   PressAccept(form);
                 }),
            1);
  // The snowman is lost on the way back, and the "?" read earlier stays "?" in the description.
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Zoë ?");
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Description), "?mega");
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(EditorRecordTest, WithoutARegistryLocationAceptarEditsInMemoryShowsTheErrorAndCloses) {
  // A connection with no root or key, so there is no place to save it.
  ComPtr<IOrvoConnection> connection = NewConnection();
  EXPECT_EQ(Edit(connection.get(),
                 [](QDialog* form) {
                   Control<QLineEdit>(form, "edAuthor")->setText("Ana");
                   PressAccept(form);
                 }),
            1);
  // Aceptar still sets the fields in memory and closes with 1, the one box being the registry
  // message.
  EXPECT_EQ(boxes_, std::vector<std::string>{kRegistryInfo});
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Ana");
  EXPECT_EQ(FinalRelease(connection), 0u);
}

// The record cannot be written: the typing is kept in the open dialog, the
// connection keeps its earlier fields, and the user may try again or cancel.
TEST_F(EditorRecordTest, ARecordThatCannotBeWrittenKeepsTheDialogOpenAndTheConnectionAsItWas) {
  ComPtr<IOrvoConnection> connection = StoredConnection("Ana", "Ventas", kStoredString);
  // Listing taken before the lock, so the final check can show the record really changed.
  const std::string stored = RegQuery(connection.get());
  ComPtr<Subscriber> subscriber = Listen(connection.get());

  // A user hive of its own, made by another process, then locked.
  zarvo::testing::TempDir locked;
  const std::string sandbox = getenv("ZARVO_REGISTRY_DIR");
  // Points the registry at a new hive made by reg, then makes its file read-only and its directory
  // read-and-enter only, so writes fail.
  setenv("ZARVO_REGISTRY_DIR", locked.path().c_str(), 1);
  ASSERT_EQ(RunTool("reg add 'HKCU\\Software\\Orvo\\Conexiones' /f", nullptr), 0);
  ASSERT_EQ(chmod((locked.path() / "user.db").c_str(), 0400), 0);
  ASSERT_EQ(chmod(locked.path().c_str(), 0500), 0);

  // Shared by both Edits: types, accepts, and checks that the failure kept the typing in the form
  // and the old values in the connection.
  const auto type_and_accept = [&](QDialog* form) {
    Control<QLineEdit>(form, "edAuthor")->setText("Bernardo");
    Control<QPlainTextEdit>(form, "mmDescription")->setPlainText("Compras");
    PressAccept(form);
    ASSERT_TRUE(form->isVisible()) << "the typing is kept";
    EXPECT_EQ(boxes_, std::vector<std::string>{kWritingRecord});
    EXPECT_EQ(Control<QLineEdit>(form, "edAuthor")->text(), "Bernardo");
    EXPECT_EQ(Control<QPlainTextEdit>(form, "mmDescription")->toPlainText(), "Compras");
    EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Ana");
    EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Description), "Ventas");
    EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_ConnectionString), kStoredString);
  };

  // Giving up: Cancelar after the failure writes nothing.
  EXPECT_EQ(Edit(connection.get(),
                 [&](QDialog* form) {
                   type_and_accept(form);
                   // Cancelling after the failure still returns 2.
                   Control<QPushButton>(form, "btnCancel")->click();
                 }),
            2);
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Ana");

  // Trying again once the registry takes writes again: the typing is stored.
  boxes_.clear();
  EXPECT_EQ(Edit(connection.get(),
                 [&](QDialog* form) {
                   type_and_accept(form);
                   // Restores the writable hive while the dialog is open, so the second Aceptar
                   // succeeds and closes it.
                   setenv("ZARVO_REGISTRY_DIR", sandbox.c_str(), 1);
                   PressAccept(form);
                   EXPECT_FALSE(form->isVisible());
                 }),
            1);
  // Gives the directory back its write permission so the temporary directory can be removed, and
  // restores the hive in case the driver stopped early.
  chmod(locked.path().c_str(), 0700);
  setenv("ZARVO_REGISTRY_DIR", sandbox.c_str(), 1);
  // Only the second pass's failure box is left after the clear.
  EXPECT_EQ(boxes_, std::vector<std::string>{kWritingRecord});
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Bernardo");
  const std::string listing = RegQuery(connection.get());
  EXPECT_NE(listing, stored);
  EXPECT_NE(listing.find("Creada por    REG_SZ    Bernardo"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Descripción    REG_SZ    Compras"), std::string::npos) << listing;
  // Editing, editing, then the one save that succeeded.
  EXPECT_EQ(log_, (EventLog{"sub:209(1)", "sub:209(1)", "sub:209(2)"}));
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

}  // namespace
}  // namespace zarvo::editor::testing
