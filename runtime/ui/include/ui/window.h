// Window handles as the platform's calls pass them.
//
// HWND is an opaque, pointer-sized handle. On this platform it carries an
// X11 window id (or the native id of one of the process's own Qt windows);
// a null handle means "no owner".
#pragma once

#include <cstdint>

struct HWND__;
using HWND = HWND__*;

namespace zarvo::ui {

// The handle that names the native window `id`, and back.
inline HWND HandleFromWindowId(std::uintptr_t id) noexcept { return reinterpret_cast<HWND>(id); }
inline std::uintptr_t WindowIdFromHandle(HWND window) noexcept { return reinterpret_cast<std::uintptr_t>(window); }

}  // namespace zarvo::ui
