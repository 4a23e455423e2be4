// The path completion popup: a plain list box on the desktop, directly under the destination dialog's edit
// box, that offers the candidates of the typed text (completion.cpp gathers them). The caret stays in the
// edit box: a thread keyboard hook moves the selection (Tab/Shift+Tab, Up, Down, Page Up, Page Down) and
// takes it (Enter), and hands every key on, so the dialog still sees it. The mouse selects by hovering
// and takes an item with a click. The popup keeps the place where it was created and sizes itself to its
// candidates, within the virtual screen. Main thread only.
#include "ui/ui.h"

#include "platform/window_dpi.h"
#include "startup/startup.h"

enum {
  // WS_EX_DLGMODALFRAME | WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE
  POPUP_EX_STYLE = 0x181,
  // WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER | WS_VSCROLL | WS_HSCROLL |
  // LBS_HASSTRINGS | LBS_WANTKEYBOARDINPUT: in the order found, not sorted.
  POPUP_STYLE = 0x56B00440,
  // Lengths in pixels at 96 DPI; the popup scales them to the DPI it is drawn at.
  // The first height of a row, before the candidates are measured, and the most rows it allows for.
  FIRST_ROW_HEIGHT = 16,
  FIRST_ROWS = 16,
  // Room left beside the popup: narrower than the edit box by this much at first.
  POPUP_WIDTH_TRIM = 20,
  // Frame and scroll bars around the measured texts.
  POPUP_FRAME = 48,
  // Distance kept from the virtual screen's right and bottom edges.
  SCREEN_MARGIN = 60,
  CARET_AT_END = 0x7FFFFFFF,
};

HWND g_completionEdit;
HHOOK g_completionHook;
WNDPROC g_listBoxProc;
POINT g_popupOrigin;
SIZE g_popupMinTrackSize;
int g_hoverIndex = -1;
SIZE g_virtualScreenSize;

void AttachCompletion(HWND edit) {
  g_completionEdit = edit;
  g_completionPopup = NULL;
  g_suppressEditChange = 0;
  StringListClear();
}

int CloseCompletionPopup(void) {
  int closed = 0;
  if (g_completionPopup != NULL && IsWindow(g_completionPopup)) {
    DestroyWindow(g_completionPopup);
    closed = 1;
  }
  g_completionPopup = NULL;
  StringListClear();
  return closed;
}

// Puts a candidate into the edit box with the caret behind it. A change the user asked for (Enter, a
// click) goes through the dialog's change handling, which refreshes the candidates for it.
static void PutIntoEdit(const WCHAR *text) {
  SetWindowTextW(g_completionEdit, text);
  SendMessageW(g_completionEdit, EM_SETSEL, CARET_AT_END, CARET_AT_END);
}

static LRESULT CALLBACK CompletionListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_DESTROY:
    g_completionPopup = NULL;
    g_hoverIndex = -1;
    if (g_completionHook != NULL) {
      UnhookWindowsHookEx(g_completionHook);
      g_completionHook = NULL;
    }
    break;
  case WM_GETMINMAXINFO:
    ((MINMAXINFO *)lParam)->ptMinTrackSize.x = g_popupMinTrackSize.cx;
    ((MINMAXINFO *)lParam)->ptMinTrackSize.y = g_popupMinTrackSize.cy;
    break;
  case WM_WINDOWPOSCHANGING:
    // Every move is turned back: the popup stays where it was created.
    ((WINDOWPOS *)lParam)->x = g_popupOrigin.x;
    ((WINDOWPOS *)lParam)->y = g_popupOrigin.y;
    break;
  case WM_MOUSEMOVE: {
    LRESULT item = SendMessageW(window, LB_ITEMFROMPOINT, 0, lParam);
    if (HIWORD(item) == 0 && (int)LOWORD(item) != g_hoverIndex)
      g_hoverIndex = (int)SendMessageW(window, LB_SETCURSEL, LOWORD(item), 0);
    break;
  }
  case WM_LBUTTONDOWN: {
    LRESULT item = SendMessageW(window, LB_ITEMFROMPOINT, 0, lParam);
    if (HIWORD(item) != 0)
      break;
    WCHAR text[POPUP_MOUSE_TEXT_CHARS];
    text[0] = 0;
    SendMessageW(window, LB_GETTEXT, LOWORD(item), (LPARAM)text);
    PutIntoEdit(text);
    // The edit box's change may already have closed the popup (no candidates for the new text).
    if (IsWindow(window))
      DestroyWindow(window);
    return 0;
  }
  default:
    break;
  }
  return CallWindowProcW(g_listBoxProc, window, message, wParam, lParam);
}

// The new selection of a navigation key, from the current one (-1 for none) among count items.
static int NavigatedIndex(WPARAM key, int up, int current, int count) {
  if (key == VK_PRIOR)
    return 0;
  if (key == VK_NEXT)
    return count - 1;
  if (up) {
    int index = (current < 0 ? count : current) - 1;
    return index < 0 ? count - 1 : index;
  }
  return current + 1 >= count ? 0 : current + 1;
}

static LRESULT CALLBACK CompletionKeyboardHook(int code, WPARAM key, LPARAM flags) {
  HWND popup = g_completionPopup;
  if (code == HC_ACTION && popup != NULL) {
    int keyDown = (flags & 0x80000000) == 0;
    if (keyDown && (key == VK_TAB || key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT)) {
      int up = key == VK_UP || (key == VK_TAB && GetKeyState(VK_SHIFT) < 0);
      int count = (int)SendMessageW(popup, LB_GETCOUNT, 0, 0);
      int current = (int)SendMessageW(popup, LB_GETCURSEL, 0, 0);
      int index = NavigatedIndex(key, up, current, count);
      if (SendMessageW(popup, LB_SETCURSEL, index, 0) != LB_ERR) {
        WCHAR text[POPUP_KEYBOARD_TEXT_CHARS];
        text[0] = 0;
        SendMessageW(popup, LB_GETTEXT, index, (LPARAM)text);
        // The list stays as it is while the user moves through it.
        g_suppressEditChange = 1;
        SetWindowTextW(g_completionEdit, text);
        PostMessageW(g_completionEdit, EM_SETSEL, CARET_AT_END, CARET_AT_END);
      }
    } else if (key == VK_RETURN) {
      // Down and up alike; the dialog's own Enter (OK) then closes the popup without ending the dialog.
      int current = (int)SendMessageW(popup, LB_GETCURSEL, 0, 0);
      if (current >= 0) {
        WCHAR text[POPUP_KEYBOARD_TEXT_CHARS];
        text[0] = 0;
        SendMessageW(popup, LB_GETTEXT, current, (LPARAM)text);
        PutIntoEdit(text);
        // A folder without sub-folders of its own has closed the popup already: the dialog would take
        // this Enter as OK and end. It only took the candidate, so the key stops here.
        if (g_completionPopup == NULL)
          return 1;
      }
    }
  }
  return CallNextHookEx(g_completionHook, code, key, flags);
}

static void CreateCompletionPopup(const RECT *rect, HFONT font) {
  if (g_completionPopup != NULL)
    return;
  g_popupOrigin.x = rect->left;
  g_popupOrigin.y = rect->top;
  g_completionPopup = CreateWindowExW(POPUP_EX_STYLE, L"LISTBOX", NULL, POPUP_STYLE, rect->left, rect->top,
                                      rect->right - rect->left, rect->bottom - rect->top, GetDesktopWindow(),
                                      (HMENU)COMPLETION_POPUP_ID, g_instance, NULL);
  if (g_completionPopup == NULL)
    return;
  SendMessageW(g_completionPopup, WM_SETFONT, (WPARAM)font, FALSE);
  if (g_listBoxProc == NULL)
    g_listBoxProc = (WNDPROC)GetWindowLongW(g_completionPopup, GWL_WNDPROC);
  SetWindowLongW(g_completionPopup, GWL_WNDPROC, (LONG)(LONG_PTR)CompletionListProc);
  if (g_completionHook == NULL) {
    g_completionHook = SetWindowsHookExA(WH_KEYBOARD, CompletionKeyboardHook, NULL, GetCurrentThreadId());
    // A popup that opens means the user is typing a path of their own: the archive's folder is no longer
    // added to it.
    HWND dialog = GetParent(g_completionEdit);
    if (IsDlgButtonChecked(dialog, DESTINATION_ARCHIVE_FOLDER_ID))
      CheckDlgButton(dialog, DESTINATION_ARCHIVE_FOLDER_ID, BST_UNCHECKED);
  }
}

static void FillCompletionPopup(const RECT *rect) {
  HWND popup = g_completionPopup;
  int width = 0;
  // The frame holds the scroll bars, which grow with the DPI.
  int frame = ScaleToWindowDpi(popup, POPUP_FRAME);
  int margin = ScaleToWindowDpi(popup, SCREEN_MARGIN);
  int height = frame;
  SIZE measured = {0, 0};
  HDC dc = GetDC(popup);
  HGDIOBJ previousFont = SelectObject(dc, (HFONT)SendMessageW(popup, WM_GETFONT, 0, 0));
  for (WCHAR *candidate = StringListFirst(); candidate != NULL; candidate = StringListNext()) {
    SendMessageW(popup, LB_ADDSTRING, 0, (LPARAM)candidate);
    GetTextExtentPoint32W(dc, candidate, lstrlenW(candidate), &measured);
    height += measured.cy;
    if (measured.cx > width)
      width = measured.cx;
  }
  SelectObject(dc, previousFont);
  ReleaseDC(popup, dc);

  if (g_virtualScreenSize.cx == 0)
    g_virtualScreenSize.cx = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  if (g_virtualScreenSize.cy == 0)
    g_virtualScreenSize.cy = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  width += frame;
  int availableWidth = g_virtualScreenSize.cx - rect->left - margin;
  int availableHeight = g_virtualScreenSize.cy - rect->top - margin;
  if (width > availableWidth) {
    SendMessageW(popup, LB_SETHORIZONTALEXTENT, availableWidth, 0);
    width = availableWidth;
  } else if (width < rect->right - rect->left) {
    width = rect->right - rect->left;
  }
  if (height > availableHeight)
    height = availableHeight;
  g_popupMinTrackSize.cx = width - 3 * measured.cy;
  g_popupMinTrackSize.cy = height - 3 * measured.cy;
  SetWindowPos(popup, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}

void UpdateCompletion(HWND dialog, HWND edit, const WCHAR *text) {
  (void)dialog;
  if (g_completionPopup != NULL) {
    SendMessageW(g_completionPopup, LB_RESETCONTENT, 0, 0);
    StringListClear();
  } else {
    AttachCompletion(edit);
  }
  int count = CollectCompletions(text);
  if (count == 0) {
    CloseCompletionPopup();
    return;
  }
  RECT editRect;
  GetWindowRect(edit, &editRect);
  RECT rect;
  rect.left = editRect.left;
  rect.right = editRect.right - ScaleToWindowDpi(edit, POPUP_WIDTH_TRIM);
  rect.top = editRect.bottom;
  rect.bottom =
      rect.top + ScaleToWindowDpi(edit, FIRST_ROW_HEIGHT) * (count < FIRST_ROWS ? count : FIRST_ROWS);
  CreateCompletionPopup(&rect, (HFONT)SendMessageW(edit, WM_GETFONT, 0, 0));
  if (g_completionPopup != NULL)
    FillCompletionPopup(&rect);
}
