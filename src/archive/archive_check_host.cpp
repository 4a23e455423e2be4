// Dialog 103 of the archive check on Linux: the scripted desktop records the dialog's creation and end
// (as Dialog calls "CreateDialogParamA" and "DestroyWindow") and the progress bar's messages, so that tests
// see the range and every position the check sets.
#include "archive/archive_check.h"

#include "platform/host/desktop.h"
#include "resources/resource_ids.h"

static void RecordDialogCall(const wchar_t *name, HWND dialog) {
  DesktopCall call;
  call.kind = DesktopKind::Dialog;
  call.caption = name;
  call.text = std::to_wstring(IDD_CRC_CHECK);
  call.window = dialog;
  LRESULT result = 0;
  DesktopRecord(call, &result);
}

HWND OpenArchiveCheckDialog(HINSTANCE) {
  static int checkDialog;
  HWND dialog = reinterpret_cast<HWND>(&checkDialog);
  RecordDialogCall(L"CreateDialogParamA", dialog);
  return dialog;
}

// A check without its dialog (a quiet run) records nothing.
void SetArchiveCheckRange(HWND dialog, LONG range) {
  if (dialog != NULL)
    SendMessageA(dialog, PBM_SETRANGE32, 0, range);
}

void StepArchiveCheckDialog(HWND dialog, DWORD position) {
  if (dialog != NULL)
    SendMessageA(dialog, PBM_SETPOS, position, 0);
}

void CloseArchiveCheckDialog(HWND dialog) {
  if (dialog != NULL)
    RecordDialogCall(L"DestroyWindow", dialog);
}
