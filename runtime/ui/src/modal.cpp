#include "ui/modal.h"

#include <dlfcn.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace zarvo::ui {

namespace {

std::string_view Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// Asks the X server named by DISPLAY for a connection. libxcb is loaded on
// demand: the xcb platform plugin needs it anyway, and a machine without it
// has no X display for Qt to use.
bool XServerReachable() {
  if (Environment("DISPLAY").empty()) return false;
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool reachable = false;
  if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
    // xcb_connect always returns an object, also for a failed connection.
    void* connection = connect(nullptr, nullptr);
    reachable = connection != nullptr && has_error(connection) == 0;
    if (connection != nullptr) disconnect(connection);
  }
  dlclose(xcb);
  return reachable;
}

bool WaylandDisplayNamed() { return !Environment("WAYLAND_DISPLAY").empty(); }

// Whether Qt can start the platform plugin `name` here.
bool PlatformUsable(std::string_view name) {
  // Plugins that draw into memory or onto a device need no display server.
  for (std::string_view headless : {"offscreen", "minimal", "minimalegl", "linuxfb", "eglfs", "vnc", "vkkhrdisplay"}) {
    if (name == headless) return true;
  }
  if (name == "xcb") return XServerReachable();
  if (name.starts_with("wayland")) return WaylandDisplayNamed();
  return false;
}

std::mutex application_mutex;

std::mutex observer_mutex;
ModalDialogObserver& Observer() {
  static ModalDialogObserver observer;
  return observer;
}

// One of the process's own windows whose native id is `id`; windows that
// have no native window yet cannot be named by an id and are not asked.
QWindow* OwnWindow(WId id) {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->handle() != nullptr && window->winId() == id) return window;
  }
  return nullptr;
}

}  // namespace

bool DisplayAvailable() noexcept {
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    return qobject_cast<QApplication*>(existing) != nullptr && existing->thread() == QThread::currentThread();
  }
  std::string_view requested = Environment("QT_QPA_PLATFORM");
  if (requested.empty()) return XServerReachable() || WaylandDisplayNamed();
  // Qt tries a ';'-separated list in order; the first usable entry wins. An
  // entry may carry options after ':'.
  while (!requested.empty()) {
    std::string_view entry = requested.substr(0, requested.find(';'));
    requested.remove_prefix(std::min(requested.size(), entry.size() + 1));
    if (PlatformUsable(entry.substr(0, entry.find(':')))) return true;
  }
  return false;
}

bool EnsureApplication() {
  std::lock_guard lock(application_mutex);
  if (QCoreApplication::instance() == nullptr) {
    if (!DisplayAvailable()) return false;
    // QApplication keeps references to its argument count and vector.
    static int argc = 1;
    static char name[] = "zarvo";
    static char* argv[] = {name, nullptr};
    // Kept for the life of the process: a host may show dialogs at any time,
    // and Qt does not support a second application object after the first.
    new QApplication(argc, argv);
    return true;
  }
  return DisplayAvailable();
}

int RunModal(QDialog& dialog, HWND owner) {
  // A foreign window wrapper must outlive the dialog's use of it.
  std::unique_ptr<QWindow> foreign;
  if (owner != nullptr) {
    const auto id = static_cast<WId>(WindowIdFromHandle(owner));
    QWindow* parent = OwnWindow(id);
    if (parent == nullptr) {
      foreign.reset(QWindow::fromWinId(id));
      parent = foreign.get();
    }
    if (parent != nullptr) {
      dialog.winId();  // creates the dialog's native window so it can take a parent
      if (QWindow* handle = dialog.windowHandle()) handle->setTransientParent(parent);
    }
  }

  QPointer<QDialog> guard(&dialog);
  QTimer::singleShot(0, &dialog, [guard] {
    if (guard.isNull() || !guard->isVisible()) return;
    ModalDialogObserver observer;
    {
      std::lock_guard lock(observer_mutex);
      observer = Observer();
    }
    if (observer) observer(guard.data());
  });
  const int result = dialog.exec();

  if (foreign != nullptr) {
    if (QWindow* handle = dialog.windowHandle()) handle->setTransientParent(nullptr);
  }
  return result;
}

ModalDialogObserver SetModalDialogObserver(ModalDialogObserver observer) {
  std::lock_guard lock(observer_mutex);
  std::swap(Observer(), observer);
  return observer;
}

}  // namespace zarvo::ui
