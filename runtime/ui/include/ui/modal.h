// Hosting modal dialogs: the application object, display detection, owner
// windows and the hook through which tests drive dialogs.
#pragma once

#include <functional>

#include "ui/window.h"

class QDialog;

namespace zarvo::ui {

// True when a dialog can be shown: a QApplication already exists (on the
// calling thread), or none exists and the environment names a display the
// process can reach (an X server that accepts a connection, a Wayland
// display, or a platform plugin that needs none such as offscreen).
// Decided before an application object is made, because Qt aborts the
// process when its platform cannot start.
bool DisplayAvailable() noexcept;

// Makes sure a QApplication exists for dialogs: creates one when the host
// has none and a display is available. The application object made here
// lives until the process ends; a second one is never made. Returns false
// (and creates nothing) when no dialog can be shown: no display, another
// kind of Qt application object, or a call from a thread other than the
// application object's.
bool EnsureApplication();

// Runs `dialog` modally and returns its result (QDialog::exec). When `owner`
// names a window (an X11 window id, or the native id of one of the process's
// own top-level windows), the dialog is transient for it. Before the modal
// loop waits for input, the modal-dialog observer (if any) is called with
// the dialog.
// REQUIRES: EnsureApplication() returned true on this thread.
int RunModal(QDialog& dialog, HWND owner);

// Test hook: `observer` is called with every dialog RunModal shows (message
// boxes included), from inside its modal loop, so that a test can read the
// dialog, grab a picture of it and press one of its buttons. An empty
// function removes the observer. Returns the previous observer.
using ModalDialogObserver = std::function<void(QDialog*)>;
ModalDialogObserver SetModalDialogObserver(ModalDialogObserver observer);

}  // namespace zarvo::ui
