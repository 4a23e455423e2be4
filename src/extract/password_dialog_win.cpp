// The password question: the modal dialog (template 1000) that the worker shows, owned by the progress
// dialog, when an encrypted entry's kept password does not fit. It names the entry, takes the password
// masked or in plain view and ends with OK, Cancel or Skip. Checking the password is the worker's job.
#include "extract/extract.h"
#include "extract/questions.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"

enum {
  FORMAT_UNITS = 128,
  // wsprintfW never writes more than 1024 units, whatever the length of the entry's name.
  MESSAGE_UNITS = 1024,
  MASK_CHARACTER = '*',
};

// The request of the dialog being shown, for the command handling.
static PasswordRequest *g_passwordRequest;

static INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_INITDIALOG: {
    g_passwordRequest = (PasswordRequest *)lParam;
    SendMessageW(GetDlgItem(dialog, IDC_PASSWORD_EDIT), EM_SETPASSWORDCHAR, MASK_CHARACTER, 0);
    // The template's text is the format. It is filled in UTF-16 so that a name outside the ANSI code
    // page shows as it is.
    WCHAR format[FORMAT_UNITS];
    static WCHAR text[MESSAGE_UNITS];
    GetDlgItemTextW(dialog, IDC_PASSWORD_MESSAGE, format, FORMAT_UNITS);
    wsprintfW(text, format, g_passwordRequest->entryName);
    SetDlgItemTextW(dialog, IDC_PASSWORD_MESSAGE, text);
    return TRUE; // the dialog manager puts the focus on the first tab stop, the password box
  }
  case WM_COMMAND:
    switch (wParam) {
    case IDOK:
      // The password as the ANSI code page has it: the cipher works on these bytes.
      GetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, g_passwordRequest->password, PASSWORD_BYTES);
      EndDialog(dialog, PASSWORD_OK);
      return TRUE;
    case IDCANCEL: // the Cancel button, Escape and the close box
      g_passwordRequest->password[0] = 0;
      EndDialog(dialog, PASSWORD_CANCEL);
      return TRUE;
    case IDC_PASSWORD_SKIP:
      g_passwordRequest->password[0] = 0;
      EndDialog(dialog, PASSWORD_SKIP);
      return TRUE;
    case IDC_PASSWORD_NO_MASK: {
      HWND edit = GetDlgItem(dialog, IDC_PASSWORD_EDIT);
      SendMessageW(edit, EM_SETPASSWORDCHAR,
                   IsDlgButtonChecked(dialog, IDC_PASSWORD_NO_MASK) == BST_CHECKED ? 0 : MASK_CHARACTER, 0);
      InvalidateRect(edit, NULL, TRUE); // the typed text shows (or hides) at once
      return TRUE;
    }
    default:
      return FALSE;
    }
  default:
    return FALSE;
  }
}

int AskPassword(PasswordRequest *request) {
  // A dialog that cannot be shown gives 0 or -1; the worker skips the entry on either.
  return (int)DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_PASSWORD), g_progressWindow,
                              PasswordDialogProc, (LPARAM)request);
}
