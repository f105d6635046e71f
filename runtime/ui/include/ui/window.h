// Window handles as the platform's calls pass them.
//
// HWND is an opaque, pointer-sized handle. On this platform it carries an
// X11 window id (or the native id of one of the process's own Qt windows);
// a null handle means "no owner".
#pragma once

#include <cstdint>

#include "base/types.h"

struct HWND__;
using HWND = HWND__*;

extern "C" {
// The calling thread's active window: the top-level window of the process
// that has the keyboard focus (a modal dialog while it runs), or null when
// none has it, when the process has no application object, or on a thread
// other than the application object's. Pass it as the owner of a message
// box that belongs to whatever the user is working in.
ZARVO_EXPORT HWND GetActiveWindow();
}

namespace zarvo::ui {

// The handle that names the native window `id`, and back.
inline HWND HandleFromWindowId(std::uintptr_t id) noexcept { return reinterpret_cast<HWND>(id); }
inline std::uintptr_t WindowIdFromHandle(HWND window) noexcept { return reinterpret_cast<std::uintptr_t>(window); }

}  // namespace zarvo::ui
