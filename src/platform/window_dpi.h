// The DPI a window is drawn at, for the few sizes the stub sets in pixels (the progress dialog's clip, the
// completion popup's frame). Windows only.
#pragma once

#include "platform/platform.h"

enum { BASE_DPI = 96 };

// The window's own DPI where the system scales per monitor (Windows 10), else the system's; 96 when
// neither can be had.
UINT WindowDpi(HWND window);
// A length in pixels at 96 DPI, at the window's DPI.
int ScaleToWindowDpi(HWND window, int pixels);
