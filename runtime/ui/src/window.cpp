#include "ui/window.h"

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

extern "C" HWND GetActiveWindow() {
  QCoreApplication* application = QCoreApplication::instance();
  // Windows belong to the application object's thread, as they belong to
  // the thread that made them on the platform.
  if (qobject_cast<QGuiApplication*>(application) == nullptr || application->thread() != QThread::currentThread()) {
    return nullptr;
  }
  // While a modal dialog runs it is the window the user works in, whether
  // or not the window system has moved the focus to it yet.
  QWindow* active = nullptr;
  if (qobject_cast<QApplication*>(application) != nullptr) {
    if (QWidget* modal = QApplication::activeModalWidget()) active = modal->window()->windowHandle();
  }
  if (active == nullptr) active = QGuiApplication::focusWindow();
  if (active == nullptr) return nullptr;
  // A focused child window (a native control) answers for its top level.
  while (QWindow* parent = active->parent()) active = parent;
  return zarvo::ui::HandleFromWindowId(static_cast<std::uintptr_t>(active->winId()));
}
