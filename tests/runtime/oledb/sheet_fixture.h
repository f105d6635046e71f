// Driving the "Data Link Properties" sheet from a test: the registered
// service, the modal-dialog observer, and the moves of a user (typing into
// a field, editing a cell of the All tab, pressing a button).
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace zarvo::oledb::testing {

// The sheet's child named `name` (a test failure when there is none).
template <class T>
T* Child(QDialog* sheet, const char* name) {
  T* child = sheet->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

inline QLineEdit* Field(QDialog* sheet, const char* name) { return Child<QLineEdit>(sheet, name); }

// Replaces the text of a field by typing, as a user does.
void Retype(QLineEdit* edit, const QString& text);
void Press(QDialog* sheet, QDialogButtonBox::StandardButton which);
// Shows the All tab and answers its table.
QTableWidget* AllTab(QDialog* sheet);
// The rows of the All tab as "name=shown value".
std::vector<std::string> AllRows(QDialog* sheet);
// Lets the sheet finish what it queued (an edit's hand-over, the refresh
// after it), including what that queues in turn.
void Settle();
// Edits one cell of the All tab, then lets the sheet catch up.
void EditCell(QDialog* sheet, int row, int column, const QString& text);

class PropertySheet : public RegisteredService {
 protected:
  // Message boxes the sheet shows are recorded in boxes_ and answered; file
  // dialogs go to choose_file_ (cancelled if it leaves them open); the sheet
  // itself goes to drive_, and is cancelled (a test failure) if the driver
  // leaves it open, so that a failing test cannot hang.
  void SetUp() override;
  void TearDown() override;

  // PromptDataSource as the system calls it, with `drive` acting on the sheet.
  HRESULT Prompt(IUnknown** data_source, std::function<void(QDialog*)> drive,
                 DBPROMPTOPTIONS options = DBPROMPTOPTIONS_PROPERTYSHEET, HWND owner = nullptr);
  // The same with the reference `data_source` holds as the in/out argument.
  HRESULT PromptOn(ComPtr<IUnknown>& data_source, std::function<void(QDialog*)> drive);

  std::function<void(QDialog*)> drive_;
  std::function<void(QFileDialog*)> choose_file_;
  std::vector<std::string> boxes_;
  int sheets_shown_ = 0;
};

}  // namespace zarvo::oledb::testing
