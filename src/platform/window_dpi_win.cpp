// The DPI a window is drawn at (see window_dpi.h). GetDpiForWindow exists from Windows 10 (1607) on and is
// looked up; older systems draw every window at the system's DPI, which a screen DC reports.
#include "platform/window_dpi.h"

typedef UINT(WINAPI *GetDpiForWindowFunction)(HWND window);

UINT WindowDpi(HWND window) {
  static int looked;
  static GetDpiForWindowFunction getDpiForWindow;
  if (!looked) {
    looked = 1;
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (user != NULL)
      getDpiForWindow = (GetDpiForWindowFunction)(void (*)(void))GetProcAddress(user, "GetDpiForWindow");
  }
  UINT dpi = getDpiForWindow != NULL ? getDpiForWindow(window) : 0;
  if (dpi == 0) {
    HDC dc = GetDC(window);
    if (dc != NULL) {
      dpi = (UINT)GetDeviceCaps(dc, LOGPIXELSX);
      ReleaseDC(window, dc);
    }
  }
  return dpi != 0 ? dpi : (UINT)BASE_DPI;
}

int ScaleToWindowDpi(HWND window, int pixels) { return MulDiv(pixels, (int)WindowDpi(window), BASE_DPI); }
