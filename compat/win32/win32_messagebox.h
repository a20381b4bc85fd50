// MessageBoxW over SDL's message box, with sinks for tests.
//
// Order of answering a box:
// 1. The in-process sink, when one is set: it gets caption, text and type and its
//    result is returned as it is.
// 2. The file sink, when the environment variable ORV_MSGBOX_SINK names a file:
//    the box is appended to it as one UTF-8 line
//        caption TAB text TAB type LF
//    where type is "0x" and 8 lowercase hex digits (e.g. "0x00000024"), and in
//    caption and text a backslash, tab, CR and LF are written as "\\", "\t",
//    "\r" and "\n" so that one box stays one line. The answer is the decimal
//    value of ORV_MSGBOX_ANSWER (IDOK=1, IDYES=6, IDNO=7, ...) when it is set and
//    a number; otherwise the first button of the box: IDOK for MB_OK and
//    MB_OKCANCEL, IDYES for MB_YESNO and MB_YESNOCANCEL, IDABORT for
//    MB_ABORTRETRYIGNORE, IDRETRY for MB_RETRYCANCEL.
// 3. SDL_ShowMessageBox, with the window's SDL window as parent when the owner
//    has one and the caller is the process's main thread. Boxes are shown one at
//    a time; a caller on another thread waits for the box before it.
// 4. When SDL cannot show a box (no display), "caption: text" goes to standard
//    error and the box is answered with its declining button: IDCANCEL when the
//    box has one, else IDNO, else IDABORT, else IDOK. Nobody saw the question, so
//    nothing is agreed to on the user's behalf.
//
// Unpaired surrogates in caption or text become U+FFFD in UTF-8; a null caption
// is "Error", as on Windows; a null text is empty.
#pragma once

#include "compat/win32/win32_types.h"
#include "compat/win32/win32_window.h"

#include <functional>
#include <string>

int32_t MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

using Win32MessageBoxSink =
    std::function<int32_t(const std::u16string& caption, const std::u16string& text, UINT type)>;

// Installs the in-process sink; an empty function removes it. Thread-safe.
void win32SetMessageBoxSink(Win32MessageBoxSink sink);

// The answer a box gets when nobody can see it (rule 4 above).
int32_t win32MessageBoxDecline(UINT type);
// The answer the file sink gives without ORV_MSGBOX_ANSWER (rule 2 above).
int32_t win32MessageBoxFirstButton(UINT type);
