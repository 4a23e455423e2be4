// The progress dialog: the modeless window that stays up while the worker extracts. It plays the clip in
// its upper part, shows the entry's name and a bar of the archive position (in 1024-byte units), and
// takes Cancel and the close box. Other threads reach it only through messages; closing it posts the quit
// message that ends the driver's message loop.
#include "extract/extract.h"

#include "decompress/decompress.h"
#include "extract/worker.h"
#include "platform/window_dpi.h"
#include "startup/startup.h"

enum {
  PROGRESS_BAR_ID = 1004,
  ANIMATION_ID = 1,
  PROGRESS_TEMPLATE = 2008,
  CLIP_RESOURCE = 107,
  ANIMATION_X = 50,
  // The clip's own size in pixels; the control keeps it at every DPI.
  CLIP_WIDTH = 272,
  CLIP_HEIGHT = 60,
  // Posted to the dialog after a DPI change, once the dialog manager has scaled the dialog.
  PLACE_ANIMATION_MESSAGE = WM_APP + 1,
  DPI_CHANGED_MESSAGE = 0x02E0, // WM_DPICHANGED
};

HWND g_progressBar;
HWND g_animationWindow;

void PlaceProgressAnimation(HWND dialog, HWND animation) {
  // At 96 DPI the clip stands at (50, 0). The dialog grows with the DPI while the clip keeps its size: its
  // centre moves with the dialog, so that it stays over the middle of the dialog's upper part.
  int x = ScaleToWindowDpi(dialog, ANIMATION_X + CLIP_WIDTH / 2) - CLIP_WIDTH / 2;
  int y = ScaleToWindowDpi(dialog, CLIP_HEIGHT / 2) - CLIP_HEIGHT / 2;
  SetWindowPos(animation, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// The positions that move the bar by one pixel of its width: a smaller change of position may not show,
// and the sink sends it only with a later one or after a while (at least 1, so that a position the bar
// shows already is not sent again).
static LONG ProgressStep(LONG range) {
  RECT bar;
  if (!GetClientRect(g_progressBar, &bar) || bar.right - bar.left <= 0)
    return 1;
  LONG step = range / (bar.right - bar.left);
  return step > 1 ? step : 1;
}

static INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_INITDIALOG:
    g_progressBar = GetDlgItem(dialog, PROGRESS_BAR_ID);
    SendMessageW(g_progressBar, PBM_SETRANGE32, 0, lParam);
    SetProgressStep(ProgressStep((LONG)lParam));
    g_animationWindow =
        CreateWindowExA(0, "SysAnimate32", NULL, WS_CHILD | WS_VISIBLE | ACS_TRANSPARENT | ACS_AUTOPLAY, 0, 0,
                        0, 0, dialog, (HMENU)ANIMATION_ID, g_instance, NULL);
    if (g_animationWindow != NULL) {
      SendMessageA(g_animationWindow, ACM_OPENA, 0, (LPARAM)MAKEINTRESOURCEA(CLIP_RESOURCE));
      PlaceProgressAnimation(dialog, g_animationWindow);
    }
    return TRUE;
  case DPI_CHANGED_MESSAGE:
    // Moved to a monitor of another DPI: the dialog manager scales the dialog and its template's controls;
    // the clip follows once that is done.
    PostMessageW(dialog, PLACE_ANIMATION_MESSAGE, 0, 0);
    return FALSE;
  case PLACE_ANIMATION_MESSAGE:
    if (g_animationWindow != NULL)
      PlaceProgressAnimation(dialog, g_animationWindow);
    return TRUE;
  case PROGRESS_MESSAGE:
    SendMessageW(g_progressBar, PBM_SETPOS, (WPARAM)lParam, 0);
    return FALSE;
  case RESUME_ANIMATION_MESSAGE:
    if (g_animationWindow != NULL)
      SendMessageW(g_animationWindow, ACM_PLAY, (WPARAM)-1, MAKELONG(0, 0xFFFF));
    return TRUE;
  case PAUSE_ANIMATION_MESSAGE:
    if (g_animationWindow != NULL)
      SendMessageW(g_animationWindow, ACM_STOP, 0, 0);
    return TRUE;
  case WM_COMMAND:
    if (wParam == IDCANCEL) {
      // The window stays until the worker has stopped and closes it.
      g_cancelState = CANCEL_USER;
      return TRUE;
    }
    return FALSE;
  case WM_SYSCOMMAND:
    if ((wParam & 0xFFF0) == SC_CLOSE) {
      g_cancelState = CANCEL_USER;
      DestroyWindow(dialog);
      g_animationWindow = NULL;
      PostQuitMessage(0);
      return TRUE;
    }
    return FALSE;
  case WM_CLOSE:
    if (g_animationWindow != NULL)
      DestroyWindow(g_animationWindow);
    g_animationWindow = NULL;
    DestroyWindow(dialog);
    PostQuitMessage(0);
    return TRUE;
  default:
    return FALSE;
  }
}

void CreateProgressDialog(ULONGLONG centralDirOffset) {
  // The range goes to the dialog already in 1024-byte units, as the positions come: the offset itself
  // may not fit the parameter's 32 bits.
  g_progressWindow = CreateDialogParamA(g_instance, MAKEINTRESOURCEA(PROGRESS_TEMPLATE), NULL,
                                        ProgressDialogProc, (LPARAM)(centralDirOffset / 1024));
  ShowWindow(g_progressWindow, SW_SHOW);
  UpdateWindow(g_progressWindow);
}
