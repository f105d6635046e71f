#include "editor/frm_connection.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <cmath>
#include <exception>
#include <new>
#include <optional>

#include "automation/bstr.h"
#include "connection/connection_errors.h"
#include "editor_icons.h"
#include "errors/exception.h"
#include "platform/orvo_ado_utils.h"
#include "platform/orvo_utilidades.h"
#include "server/failure.h"
#include "server/hresult_error.h"
#include "text/code_page.h"
#include "ui/modal.h"

namespace zarvo::editor {
namespace {

constexpr char kNoDisplayMessage[] =
    "No se puede mostrar el registro de conexión: no hay una pantalla disponible para este hilo";

// Geometry is given for a screen of 96 pixels per inch.
constexpr double kDesignDpi = 96.0;

// The text the registry would give back for `wide`: what the ANSI code page
// lacks becomes "?".
std::u16string ThroughCodePage(std::u16string_view wide) { return text::AnsiToWide(text::WideToAnsi(wide)); }

QString ToControl(std::u16string_view wide) { return QString::fromStdU16String(ThroughCodePage(wide)); }
std::u16string FromControl(const QString& shown) { return ThroughCodePage(shown.toStdU16String()); }

// Shows `wide` from its beginning, as a one-line edit does when it is filled
// (Qt leaves the cursor at the end, which scrolls a long string's start away).
void Show(QLineEdit* edit, std::u16string_view wide) {
  edit->setText(ToControl(wide));
  edit->setCursorPosition(0);
}

// The memo breaks lines with "\n"; the connection and its stored record with
// CR LF.
QString ToMemo(std::u16string_view wide) {
  return ToControl(wide).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
std::u16string FromMemo(QString shown) {
  return FromControl(shown.replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
}

// The three fields "Aceptar" writes, in the order it writes them.
struct EditedFields {
  std::u16string author;
  std::u16string description;
  std::u16string connection_string;
};

using Getter = HRESULT (STDMETHODCALLTYPE IOrvoConnection::*)(BSTR*);
using Setter = HRESULT (STDMETHODCALLTYPE IOrvoConnection::*)(BSTR);

std::u16string Read(IOrvoConnection* connection, Getter getter) {
  automation::Bstr value;
  server::CheckInterfaceCall((connection->*getter)(value.put()));
  return std::u16string(value.view());
}

HRESULT Write(IOrvoConnection* connection, Setter setter, const std::u16string& value) {
  automation::Bstr text(value);
  return (connection->*setter)(text.get());
}

EditedFields ReadFields(IOrvoConnection* connection) {
  return {Read(connection, &IOrvoConnection::get_Author), Read(connection, &IOrvoConnection::get_Description),
          Read(connection, &IOrvoConnection::get_ConnectionString)};
}

// Writes `fields` into `connection`, stopping at the first refusal; answers
// the refusing call's HRESULT (its error information published), else S_OK.
HRESULT WriteFields(IOrvoConnection* connection, const EditedFields& fields) {
  HRESULT hr = Write(connection, &IOrvoConnection::put_Author, fields.author);
  if (SUCCEEDED(hr)) hr = Write(connection, &IOrvoConnection::put_Description, fields.description);
  if (SUCCEEDED(hr)) hr = Write(connection, &IOrvoConnection::put_ConnectionString, fields.connection_string);
  return hr;
}

// Gives the connection `fields` back after a failed save; false when it
// refuses them (or there is no memory left to hand them over).
bool Restore(IOrvoConnection* connection, const EditedFields& fields) noexcept {
  try {
    return SUCCEEDED(WriteFields(connection, fields));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The failure that keeps the dialog open: Save could not write the record,
// so the typing must not be lost. A connection without a registry location
// is no such failure: callers use Edit to edit in memory.
bool RecordCouldNotBeWritten(const server::FailureReport& failure) {
  return failure.code == E_UNEXPECTED && failure.description == connection::kWritingConnectionRecordMessage;
}

}  // namespace

std::unique_ptr<TfrmConnection> TfrmConnection::Create(HWND parent, com::ComPtr<IOrvoConnection> connection) {
  if (!ui::EnsureApplication()) throw Exception(kNoDisplayMessage);
  std::unique_ptr<TfrmConnection> form(new TfrmConnection(parent, std::move(connection)));
  form->Fill();
  return form;
}

TfrmConnection::TfrmConnection(HWND parent, com::ComPtr<IOrvoConnection> connection)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      parent_(parent),
      connection_(std::move(connection)) {
  BuildControls();
}

void TfrmConnection::BuildControls() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const double scale = screen != nullptr ? screen->logicalDotsPerInch() / kDesignDpi : 1.0;
  auto px = [scale](int design) { return static_cast<int>(std::lround(design * scale)); };
  auto place = [&](QWidget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(px(left), px(top), px(width), px(height));
  };

  setObjectName(QStringLiteral("frmConnection"));
  setWindowTitle(QStringLiteral("Registro de Conexión - Orvo Corp"));
  setWindowIcon(WindowIcon());
  // "MS Sans Serif" 8 pt is an 11-pixel bitmap font; the nearest of what
  // the machine has stands in for it.
  QFont form_font;
  form_font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                         QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  form_font.setStyleHint(QFont::SansSerif);
  form_font.setPixelSize(px(11));
  setFont(form_font);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  colours.setColor(QPalette::WindowText, colours.color(QPalette::Text));
  setPalette(colours);
  setFixedSize(px(368), px(432));

  auto* pages = new QTabWidget(this);
  place(pages, "pCtlConnection", 8, 8, 353, 385);
  auto* sheet = new QWidget;
  sheet->setObjectName(QStringLiteral("tsGeneral"));
  pages->addTab(sheet, QStringLiteral("General"));

  auto* picture = new QLabel(sheet);
  place(picture, "Image1", 8, 16, 32, 32);
  picture->setPixmap(SheetPicture(px(32)));

  // Labels size themselves to their text, as the original's do: the font
  // standing in may need more room than the design gives.
  auto label = [&](const char* name, const char* text, int left, int top, int width, int height) {
    auto* widget = new QLabel(QString::fromUtf8(text), sheet);
    place(widget, name, left, top, width, height);
    widget->resize(std::max(widget->width(), widget->sizeHint().width()), widget->height());
  };
  label("Label1", "Descripción:", 8, 64, 59, 13);
  label("Label2", "Creada por:", 8, 136, 55, 13);
  auto* bevel = new QFrame(sheet);
  place(bevel, "Bevel1", 8, 184, 329, 2);
  bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  label("Label3", "Cadena de conexión:", 8, 200, 101, 13);

  edGUID_ = new QLineEdit(sheet);
  place(edGUID_, "edGUID", 48, 24, 289, 21);
  edGUID_->setReadOnly(true);
  mmDescription_ = new QPlainTextEdit(sheet);
  place(mmDescription_, "mmDescription", 8, 80, 329, 49);
  mmDescription_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mmDescription_->setTabChangesFocus(true);
  edAuthor_ = new QLineEdit(sheet);
  place(edAuthor_, "edAuthor", 8, 152, 329, 21);
  edConnectionString_ = new QLineEdit(sheet);
  place(edConnectionString_, "edConnectionString", 8, 216, 305, 21);
  edConnectionString_->setReadOnly(true);
  auto* browse = new QPushButton(QStringLiteral("..."), sheet);
  place(browse, "Button1", 320, 216, 17, 21);
  connect(browse, &QPushButton::clicked, this, [this] { Button1Click(); });

  auto* accept = new QPushButton(QStringLiteral("Aceptar"), this);
  place(accept, "btnAccept", 200, 400, 75, 25);
  accept->setDefault(true);
  connect(accept, &QPushButton::clicked, this, [this] { btnAcceptClick(); });
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"), this);
  place(cancel, "btnCancel", 288, 400, 75, 25);
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  auto* help = new QPushButton(QStringLiteral("Ayuda"), this);
  place(help, "btnHelp", 8, 400, 75, 25);

  // Tab order: the page control, its sheet's fields, then the buttons.
  QWidget* order[] = {pages, edGUID_, mmDescription_, edAuthor_, edConnectionString_, browse, accept, cancel, help};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // Placed at the centre of the screen, not over the owner.
  if (screen != nullptr) move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
}

void TfrmConnection::Fill() {
  Show(edGUID_, Read(connection_.get(), &IOrvoConnection::get_GUID));
  Show(edAuthor_, Read(connection_.get(), &IOrvoConnection::get_Author));
  mmDescription_->setPlainText(ToMemo(Read(connection_.get(), &IOrvoConnection::get_Description)));
  Show(edConnectionString_, Read(connection_.get(), &IOrvoConnection::get_ConnectionString));
}

int TfrmConnection::ShowModal() { return ui::RunModal(*this, parent_); }

void TfrmConnection::reject() { done(kModalCancelled); }

HWND TfrmConnection::OwnHandle() { return ui::HandleFromWindowId(winId()); }

void TfrmConnection::btnAcceptClick() {
  setResult(kModalAccepted);
  std::optional<EditedFields> before;
  try {
    before = ReadFields(connection_.get());
    server::CheckInterfaceCall(
        WriteFields(connection_.get(), {FromControl(edAuthor_->text()), FromMemo(mmDescription_->toPlainText()),
                                        FromControl(edConnectionString_->text())}));
    VARIANT_BOOL saved = VARIANT_FALSE;  // not looked at: a failure raises
    server::CheckInterfaceCall(connection_->Save(&saved));
  } catch (...) {
    const server::FailureReport failure = server::DescribeFailure(std::current_exception());
    // The connection gets its earlier fields back, so that nothing it holds
    // claims to be stored; the dialog keeps what the user typed. When even
    // that is refused, the dialog closes as for any other failure.
    const bool keep_open = RecordCouldNotBeWritten(failure) && before && Restore(connection_.get(), *before);
    platform::ErrorBox(OwnHandle(), failure.description);
    if (keep_open) return;
  }
  done(kModalAccepted);
}

void TfrmConnection::Button1Click() {
  try {
    const std::u16string answer =
        platform::PromptConnectionString(OwnHandle(), FromControl(edConnectionString_->text()));
    Show(edConnectionString_, answer);
  } catch (...) {
    platform::ErrorBox(OwnHandle(), server::DescribeFailure(std::current_exception()).description);
  }
}

}  // namespace zarvo::editor
