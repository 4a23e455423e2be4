// The replace question: the modal dialog (template 2007) that the worker shows, owned by the progress
// dialog, when an entry's output file exists. It names the file, shows the shell's icon of its type and
// sets the existing file's size and local modification time against the archived one's. Its five
// buttons are the worker's five outcomes; Cancel also closes the progress dialog at once. The animation
// of the progress dialog stands still while the question is up.
#include "extract/extract.h"
#include "extract/questions.h"
#include "extract/worker.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"

enum {
  FORMAT_UNITS = 128,
  // wsprintfW never writes more than 1024 units; the file name part is as long as the output path allows.
  MESSAGE_UNITS = 1024,
};

// One size and time line into its control; the control stays empty when the time cannot be converted.
static void ShowSizeAndTime(HWND dialog, int control, const FILETIME *time, ULONGLONG size) {
  static WCHAR timeText[MESSAGE_UNITS];
  static WCHAR text[MESSAGE_UNITS];
  if (!FormatFileTime(time, timeText))
    return;
  wsprintfW(text, timeText, ToWide(FormatThousands(size)));
  SetDlgItemTextW(dialog, control, text);
}

static INT_PTR CALLBACK OverwriteDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_INITDIALOG: {
    const OverwriteRequest *request = (const OverwriteRequest *)lParam;
    static WCHAR name[OUTPUT_PATH_UNITS];
    static WCHAR text[MESSAGE_UNITS];
    WCHAR format[FORMAT_UNITS];
    SplitPath(request->path, NULL, name);
    GetDlgItemTextW(dialog, IDC_REPLACE_NAME, format, FORMAT_UNITS);
    wsprintfW(text, format, name);
    SetDlgItemTextW(dialog, IDC_REPLACE_NAME, text);
    // One icon, that of the existing file's type, stands for both files.
    SHFILEINFOW info;
    memset(&info, 0, sizeof info);
    SHGetFileInfoW(request->path, 0, &info, sizeof info, SHGFI_ICON);
    SendMessageW(GetDlgItem(dialog, IDC_REPLACE_EXISTING_ICON), STM_SETICON, (WPARAM)info.hIcon, 0);
    SendMessageW(GetDlgItem(dialog, IDC_REPLACE_ARCHIVED_ICON), STM_SETICON, (WPARAM)info.hIcon, 0);
    ShowSizeAndTime(dialog, IDC_REPLACE_EXISTING_INFO, request->existingTime, request->existingSize);
    ShowSizeAndTime(dialog, IDC_REPLACE_ARCHIVED_INFO, request->archivedTime, request->archivedSize);
    return TRUE;
  }
  case WM_COMMAND:
    switch (wParam) {
    case IDYES:
      EndDialog(dialog, IDYES);
      return TRUE;
    case IDNO:
      EndDialog(dialog, IDNO);
      return TRUE;
    case IDC_REPLACE_ALL:
      EndDialog(dialog, OVERWRITE_YES_TO_ALL);
      return TRUE;
    case IDC_REPLACE_NEWER:
      g_newerOnly = 1;
      EndDialog(dialog, IDYES);
      return TRUE;
    case IDC_REPLACE_CANCEL:
    case IDCANCEL: // Escape and the close box
      // Handled by the main thread before this returns: the progress dialog is gone and the driver's
      // message loop ends, while the worker still finishes its walk.
      SendMessageA(g_progressWindow, WM_CLOSE, 0, 0);
      EndDialog(dialog, OVERWRITE_CANCEL);
      return TRUE;
    default:
      return FALSE;
    }
  case WM_DESTROY: {
    // Both controls show the same icon: it is destroyed once.
    HICON icon = (HICON)SendMessageW(GetDlgItem(dialog, IDC_REPLACE_EXISTING_ICON), STM_GETICON, 0, 0);
    if (icon)
      DestroyIcon(icon);
    return TRUE;
  }
  default:
    return FALSE;
  }
}

int AskOverwrite(OverwriteRequest *request) {
  SendMessageW(g_progressWindow, PAUSE_ANIMATION_MESSAGE, 0, 0);
  // 0 or -1 when the dialog cannot be shown: the worker skips the entry on 0 and stops as on Cancel on -1.
  int result = (int)DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_REPLACE), g_progressWindow,
                                    OverwriteDialogProc, (LPARAM)request);
  // After Cancel the progress dialog no longer exists and this has no effect.
  SendMessageW(g_progressWindow, RESUME_ANIMATION_MESSAGE, 0, 0);
  return result;
}
