// Dialog 103 of the archive check: a modeless dialog without a procedure of its own (the dialog manager's
// default handling suffices), with the progress bar in units of 100 KiB. The check runs on the main thread
// before any other window exists; it pumps at most one message per block read, so the dialog is painted
// and can be moved while a large archive is read.
#include "archive/archive_check.h"

#include "resources/resource_ids.h"

HWND OpenArchiveCheckDialog(HINSTANCE instance) {
  HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_CRC_CHECK), NULL, NULL, 0);
  if (dialog != NULL) {
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);
  }
  return dialog;
}

void SetArchiveCheckRange(HWND dialog, LONG range) {
  if (dialog != NULL)
    SendMessageA(GetDlgItem(dialog, IDC_CRC_PROGRESS), PBM_SETRANGE32, 0, range);
}

void StepArchiveCheckDialog(HWND dialog, DWORD position) {
  if (dialog == NULL)
    return;
  SendMessageA(GetDlgItem(dialog, IDC_CRC_PROGRESS), PBM_SETPOS, position, 0);
  MSG message;
  if (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE) && !IsDialogMessageA(dialog, &message)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void CloseArchiveCheckDialog(HWND dialog) {
  if (dialog != NULL)
    DestroyWindow(dialog);
}
