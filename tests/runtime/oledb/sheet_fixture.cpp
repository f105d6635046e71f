/*
 * Simulates a user on the Data Link Properties sheet inside a test. Retype, Press, AllTab, AllRows
 * and EditCell reach the sheet's widgets by object name and act on them the way keyboard and mouse
 * would. Settle drains queued events so later checks see the result. PropertySheet installs one
 * modal-dialog observer for the test: message boxes are recorded and answered, file dialogs go to
 * choose_file_, and any other dialog is counted and handed to drive_. Prompt stores the driver
 * before calling PromptDataSource, because the observer reads it while the sheet is open.
 */
#include "sheet_fixture.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "ui/modal.h"

namespace zarvo::oledb::testing {

void Retype(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  // Selecting everything first makes the typed text replace the old contents instead of being
  // inserted into them.
  edit->selectAll();
  if (text.isEmpty()) {
    // keyClicks with an empty string types nothing, so Delete is pressed to clear the selection
    // instead.
    QTest::keyClick(edit, Qt::Key_Delete);
  } else {
    QTest::keyClicks(edit, text);
  }
}

void Press(QDialog* sheet, QDialogButtonBox::StandardButton which) {
  Child<QDialogButtonBox>(sheet, "buttons")->button(which)->click();
}

QTableWidget* AllTab(QDialog* sheet) {
  // Index 2 is the tab this helper treats as All; the table itself is then found by its object
  // name.
  Child<QTabWidget>(sheet, "tabs")->setCurrentIndex(2);
  return Child<QTableWidget>(sheet, "allTable");
}

std::vector<std::string> AllRows(QDialog* sheet) {
  QTableWidget* table = AllTab(sheet);
  std::vector<std::string> rows;
  for (int row = 0; row < table->rowCount(); ++row) {
    // Column 0 gives the name and column 1 the shown value; a row "Data Source" / "x.db" becomes
    // "Data Source=x.db".
    rows.push_back(table->item(row, 0)->text().toStdString() + "=" + table->item(row, 1)->text().toStdString());
  }
  return rows;
}

void Settle() {
  // Three rounds let events posted while earlier ones were handled run too, up to a depth of
  // three.
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

void EditCell(QDialog* sheet, int row, int column, const QString& text) {
  // The edit goes through setText on the item, then Settle lets the sheet take the change and
  // refresh.
  AllTab(sheet)->item(row, column)->setText(text);
  Settle();
}

void PropertySheet::SetUp() {
  RegisteredService::SetUp();
  ASSERT_TRUE(ui::EnsureApplication());
  ui::SetModalDialogObserver([this](QDialog* dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      boxes_.push_back(box->text().toStdString());
      // Closing the box with Ok ends its modal loop, so the code that showed it continues as if
      // the user answered.
      box->done(QMessageBox::Ok);
      return;
    }
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
      if (choose_file_) choose_file_(files);
      // A file dialog the handler left open is rejected, so the sheet's wait for it returns.
      if (files->isVisible()) files->reject();
      return;
    }
    // Only dialogs that are neither message boxes nor file dialogs are counted as sheets.
    ++sheets_shown_;
    if (drive_) drive_(dialog);
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the driver left the sheet open";
      dialog->reject();
    }
  });
}

void PropertySheet::TearDown() {
  ui::SetModalDialogObserver({});
  RegisteredService::TearDown();
}

HRESULT PropertySheet::Prompt(IUnknown** data_source, std::function<void(QDialog*)> drive, DBPROMPTOPTIONS options,
                              HWND owner) {
  // The observer reads drive_ when the sheet opens inside PromptDataSource, so it must be set
  // before the call.
  drive_ = std::move(drive);
  ComPtr<IDBPromptInitialize> prompt = NewPromptInitialize();
  if (!prompt) return E_UNEXPECTED;
  // Only owner, options and the in/out pointer come from the caller; the other arguments are null
  // or zero.
  return prompt->PromptDataSource(nullptr, owner, options, 0, nullptr, nullptr, IID_IUnknown, data_source);
}

HRESULT PropertySheet::PromptOn(ComPtr<IUnknown>& data_source, std::function<void(QDialog*)> drive) {
  // The reference is lent to the call; whatever pointer comes back is adopted by attach, without
  // an extra AddRef or Release.
  IUnknown* argument = data_source.detach();
  HRESULT hr = Prompt(&argument, std::move(drive));
  data_source.attach(argument);
  return hr;
}

}  // namespace zarvo::oledb::testing
