// `TfrmConnection`: the modal dialog in which a user edits one stored
// connection: its identifier shown, its description and author typed, its
// connection string composed in the data-link service's property sheet.
// `TOrvoConnection::Edit` creates it, shows it once and frees it.
//
// Controls carry their kind-prefixed names as objectName (frmConnection,
// pCtlConnection, tsGeneral, Image1, Label1-3, Bevel1, edGUID,
// mmDescription, edAuthor, edConnectionString, Button1, btnAccept,
// btnCancel, btnHelp), so tests and accessibility tools find them. Their
// geometry is given for 96 dpi and scaled for the screen's.
//
// Text. The controls hold what the registry can hold: text crosses between
// the connection and the controls through the ANSI code page in both
// directions, so a character the code page lacks shows and is stored as
// "?". The description's line breaks are CR LF in the connection (as stored
// records carry them) and plain line breaks in the memo.
//
// Threads: the thread of the process's dialogs (the client's apartment).
#pragma once

#include <QDialog>
#include <memory>

#include "ZarvoConnections_TLB.h"
#include "com/com_ptr.h"
#include "ui/window.h"

class QLineEdit;
class QPlainTextEdit;

namespace zarvo::editor {

// The dialog's modal results.
inline constexpr int kModalAccepted = 1;   // closed through "Aceptar"
inline constexpr int kModalCancelled = 2;  // "Cancelar", Esc or the close box

class TfrmConnection final : public QDialog {
 public:
  // Creation: the dialog for `connection`, owned by the window `parent`
  // (null: no owner), its controls filled from the connection (*Fill*).
  // Holds a counted reference to `connection` until it is freed.
  // Raises zarvo::Exception when no dialog can be shown on this thread (no
  // display, or not the dialogs' thread), and the connection's failure when
  // one of its properties cannot be read; nothing is shown then.
  static std::unique_ptr<TfrmConnection> Create(HWND parent, com::ComPtr<IOrvoConnection> connection);

  // Shows the dialog modally, centred on the screen and transient for the
  // owner, and answers kModalAccepted or kModalCancelled.
  int ShowModal();

  // Esc and the close box end the dialog as "Cancelar" does.
  void reject() override;

 private:
  TfrmConnection(HWND parent, com::ComPtr<IOrvoConnection> connection);

  void BuildControls();
  void Fill();

  // "Aceptar": writes author, description and connection string into the
  // connection and saves its record, then closes with kModalAccepted. A
  // failure is shown in an error box; the dialog still closes, except when
  // the record could not be written: then the connection gets its earlier
  // fields back and the dialog stays open with what the user typed.
  void btnAcceptClick();
  // "...": the data-link prompt over the connection-string field; a failure
  // is shown in an error box and the field keeps its text.
  void Button1Click();

  HWND OwnHandle();

  HWND parent_;
  com::ComPtr<IOrvoConnection> connection_;
  QLineEdit* edGUID_ = nullptr;
  QPlainTextEdit* mmDescription_ = nullptr;
  QLineEdit* edAuthor_ = nullptr;
  QLineEdit* edConnectionString_ = nullptr;
};

}  // namespace zarvo::editor
