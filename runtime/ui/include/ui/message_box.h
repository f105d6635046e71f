// The platform's message box, with C linkage and the platform's style flags
// and answers.
//
// With a display, the box is a modal Qt dialog (the application object is
// created when the host has none). Without one, or when called from a
// thread other than the one the application object lives on, no box is
// shown: the caption and text are written to standard error as one line and
// the call answers as if the user had picked the button that changes
// nothing (see MessageBoxW). Nothing aborts the host.
#pragma once

#include "base/types.h"
#include "ui/window.h"

// Buttons (the low four bits of the style).
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_TYPEMASK 0x0000000Fu

// Icons.
#define MB_ICONHAND 0x00000010u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_USERICON 0x00000080u
#define MB_ICONMASK 0x000000F0u

// Default button (first, second, third or fourth).
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_DEFMASK 0x00000F00u

// Modality and placement. Every box is modal for the application; system-
// and task-modal boxes and MB_TOPMOST also stay above other windows.
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_HELP 0x00004000u
#define MB_NOFOCUS 0x00008000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000u
#define MB_TOPMOST 0x00040000u
#define MB_RIGHT 0x00080000u
#define MB_RTLREADING 0x00100000u

// Answers.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

#define ERROR_INVALID_MSGBOX_STYLE 1158L

extern "C" {

// Shows a modal message box and returns the identifier of the button the
// user chose (closing the box picks the Cancel, No or only button).
// `owner` may be null (no parent) or name an X11 window or one of the
// process's own windows, for which the box then stays on top. `text` and
// `caption` may be null (empty text; caption "Error").
//
// No box can be shown (no display, or a thread other than the application
// object's): writes "caption: text" as one line to standard error and
// answers IDOK for MB_OK, IDNO for MB_YESNO, IDCANCEL for MB_OKCANCEL,
// MB_YESNOCANCEL, MB_RETRYCANCEL and MB_CANCELTRYCONTINUE, IDABORT for
// MB_ABORTRETRYIGNORE.
//
// Returns 0 with ERROR_INVALID_MSGBOX_STYLE in GetLastError() for a button
// combination that does not exist.
ZARVO_EXPORT int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The same, with text in the ANSI code page.
ZARVO_EXPORT int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

}  // extern "C"
