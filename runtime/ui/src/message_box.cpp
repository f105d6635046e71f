#include "ui/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/last_error.h"
#include "base/win_error.h"
#include "text/code_page.h"
#include "ui/modal.h"

namespace {

using zarvo::ui::EnsureApplication;

// One button combination: its buttons in the platform's order (which
// MB_DEFBUTTONn counts), the answer when the box is closed, and the answer
// when no box can be shown: the choice that changes nothing.
struct ButtonSet {
  std::vector<int> answers;
  int on_close;
  int without_display;
};

const std::array<ButtonSet, 7>& ButtonSets() {
  static const std::array<ButtonSet, 7> sets = {{
      {{IDOK}, IDOK, IDOK},                                     // MB_OK
      {{IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},                   // MB_OKCANCEL
      {{IDABORT, IDRETRY, IDIGNORE}, IDABORT, IDABORT},         // MB_ABORTRETRYIGNORE
      {{IDYES, IDNO, IDCANCEL}, IDCANCEL, IDCANCEL},            // MB_YESNOCANCEL
      {{IDYES, IDNO}, IDNO, IDNO},                              // MB_YESNO
      {{IDRETRY, IDCANCEL}, IDCANCEL, IDCANCEL},                // MB_RETRYCANCEL
      {{IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDCANCEL, IDCANCEL}, // MB_CANCELTRYCONTINUE
  }};
  return sets;
}

QAbstractButton* AddButton(QMessageBox& box, int answer) {
  switch (answer) {
    case IDOK: return box.addButton(QMessageBox::Ok);
    case IDCANCEL: return box.addButton(QMessageBox::Cancel);
    case IDABORT: return box.addButton(QMessageBox::Abort);
    case IDRETRY: return box.addButton(QMessageBox::Retry);
    case IDIGNORE: return box.addButton(QMessageBox::Ignore);
    case IDYES: return box.addButton(QMessageBox::Yes);
    case IDNO: return box.addButton(QMessageBox::No);
    case IDTRYAGAIN: return box.addButton(QStringLiteral("&Try Again"), QMessageBox::AcceptRole);
    case IDCONTINUE: return box.addButton(QStringLiteral("&Continue"), QMessageBox::AcceptRole);
    default: return nullptr;
  }
}

QMessageBox::Icon IconFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

int ShowBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type, const ButtonSet& set) {
  QMessageBox box;
  box.setWindowTitle(ToQString(caption));
  box.setText(ToQString(text));
  box.setTextFormat(Qt::PlainText);
  box.setIcon(IconFor(type));
  // The full style stays readable on the box, for tests and diagnostics.
  box.setProperty("zarvoMessageBoxStyle", static_cast<uint>(type));
  if ((type & (MB_SYSTEMMODAL | MB_TASKMODAL | MB_TOPMOST)) != 0) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if ((type & MB_RTLREADING) != 0) box.setLayoutDirection(Qt::RightToLeft);

  std::vector<std::pair<QAbstractButton*, int>> buttons;
  for (int answer : set.answers) buttons.emplace_back(AddButton(box, answer), answer);
  std::size_t default_index = (type & MB_DEFMASK) >> 8;
  if (default_index >= buttons.size()) default_index = 0;
  if (auto* push = qobject_cast<QPushButton*>(buttons[default_index].first)) box.setDefaultButton(push);
  for (const auto& [button, answer] : buttons) {
    if (answer == set.on_close) box.setEscapeButton(button);
  }
  if ((type & MB_SETFOREGROUND) != 0) {
    QTimer::singleShot(0, &box, [&box] {
      box.raise();
      box.activateWindow();
    });
  }

  zarvo::ui::RunModal(box, owner);
  for (const auto& [button, answer] : buttons) {
    if (box.clickedButton() == button) return answer;
  }
  return set.on_close;
}

// One line, so that logs keep each message together.
void WriteToStandardError(const std::u16string& caption, const std::u16string& text) {
  std::string line = zarvo::text::WideToUtf8(caption) + ": " + zarvo::text::WideToUtf8(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

extern "C" int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const UINT kind = type & MB_TYPEMASK;
  if (kind >= ButtonSets().size()) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  const ButtonSet& set = ButtonSets()[kind];
  try {
    const std::u16string body = text != nullptr ? std::u16string(text) : std::u16string();
    const std::u16string title = caption != nullptr ? std::u16string(caption) : std::u16string(u"Error");
    if (!EnsureApplication()) {
      WriteToStandardError(title, body);
      return set.without_display;
    }
    return ShowBox(owner, body, title, type, set);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

extern "C" int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  try {
    const std::u16string body = text != nullptr ? zarvo::text::AnsiToWide(text) : std::u16string();
    const std::u16string title = caption != nullptr ? zarvo::text::AnsiToWide(caption) : std::u16string(u"Error");
    return MessageBoxW(owner, body.c_str(), caption != nullptr ? title.c_str() : nullptr, type);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}
