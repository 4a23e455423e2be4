// The destination dialog ("Confirm Extracting", template 204): shows g_destination, lets the user type
// another one with the completion popup's help, pick one in the platform's folder browser, or add a folder
// named after the archive, and writes the edit box back into g_destination on OK. It judges nothing: the
// driver's resolution after OK decides whether the text is usable. Main thread only.
#include "ui/ui.h"

#include "resources/resource_ids.h"
#include "startup/startup.h"

enum {
  DESTINATION_TEMPLATE = 204,
  BROWSE_BUTTON_ID = 1000,
  // Where EM_SETSEL puts both ends of the selection: behind the last character.
  CARET_AT_END = 0x7FFFFFFF,
  // BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE
  BROWSE_FLAGS = 0x41,
};

static int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM parameter, LPARAM data) {
  (void)parameter;
  if (message == BFFM_INITIALIZED)
    SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

int BrowseForDestination(HWND owner, WCHAR *path, const WCHAR *initialSelection) {
  WCHAR title[128];
  LoadStringW(g_instance, IDS_SELECT_FOLDER, title, 128);
  // The browser writes the chosen item's display name (not a path) into its buffer, and the conversion
  // may leave its output changed when it fails: both get buffers of their own, so that only a real
  // file-system path ever reaches the caller's text.
  WCHAR displayName[MAX_PATH];
  WCHAR chosen[MAX_PATH];
  BROWSEINFOW info;
  memset(&info, 0, sizeof info);
  info.hwndOwner = owner;
  info.pidlRoot = NULL;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  info.ulFlags = BROWSE_FLAGS;
  if (initialSelection != NULL && initialSelection[0] != 0) {
    info.lpfn = BrowseCallback;
    info.lParam = (LPARAM)initialSelection;
  }
  // The browser of the new style needs the apartment model on this thread; one the thread already has is
  // kept, and only what is opened here is closed here.
  HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
  LPITEMIDLIST chosenItem = SHBrowseForFolderW(&info);
  int result = 0;
  if (chosenItem != NULL) {
    result = SHGetPathFromIDListW(chosenItem, chosen) ? 1 : 0;
    CoTaskMemFree(chosenItem);
  }
  if (SUCCEEDED(com))
    CoUninitialize();
  if (result)
    lstrcpyW(path, chosen);
  return result;
}

// Puts the program's own text into the edit box: the change notification it causes is not the user's.
static void ShowDestination(HWND dialog) {
  g_suppressEditChange = 1;
  SetDlgItemTextW(dialog, DESTINATION_EDIT_ID, g_destination);
}

static void OnEditChange(HWND dialog) {
  if (g_suppressEditChange) {
    g_suppressEditChange = 0;
    return;
  }
  HWND edit = GetDlgItem(dialog, DESTINATION_EDIT_ID);
  WCHAR text[MAX_PATH];
  GetDlgItemTextW(dialog, DESTINATION_EDIT_ID, text, MAX_PATH);
  if (text[0] != 0) {
    UpdateCompletion(dialog, edit, text);
    return;
  }
  // The box never stays empty: the last text the dialog stored comes back, caret at its end.
  CloseCompletionPopup();
  ShowDestination(dialog);
  PostMessageW(edit, EM_SETSEL, CARET_AT_END, CARET_AT_END);
}

static INT_PTR CALLBACK DestinationDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_INITDIALOG:
    g_archiveBaseName = (const WCHAR *)lParam;
    ShowDestination(dialog);
    return TRUE;
  case WM_COMMAND:
    if (HIWORD(wParam) == EN_CHANGE) {
      OnEditChange(dialog);
    } else if (wParam == DESTINATION_ARCHIVE_FOLDER_ID) {
      CloseCompletionPopup();
      GetDlgItemTextW(dialog, DESTINATION_EDIT_ID, g_destination, MAX_PATH);
      if (!ApplyArchiveFolderChoice(g_destination, g_archiveBaseName,
                                    IsDlgButtonChecked(dialog, DESTINATION_ARCHIVE_FOLDER_ID) ==
                                        BST_CHECKED)) {
        // Nothing was appended: a checked box would then cut a name the user typed when cleared.
        CheckDlgButton(dialog, DESTINATION_ARCHIVE_FOLDER_ID, BST_UNCHECKED);
      }
      ShowDestination(dialog);
    } else if (wParam == BROWSE_BUTTON_ID) {
      CloseCompletionPopup();
      GetDlgItemTextW(dialog, DESTINATION_EDIT_ID, g_destination, MAX_PATH);
      if (BrowseForDestination(dialog, g_destination, g_destination))
        ShowDestination(dialog);
    } else if (wParam == IDOK) {
      // The first OK or Enter while the popup is open only closes the popup.
      if (!CloseCompletionPopup()) {
        GetDlgItemTextW(dialog, DESTINATION_EDIT_ID, g_destination, MAX_PATH);
        EndDialog(dialog, IDOK);
      }
    } else if (wParam == IDCANCEL) {
      if (!CloseCompletionPopup())
        EndDialog(dialog, IDCANCEL);
    }
    return FALSE;
  case WM_ACTIVATE:
    if (LOWORD(wParam) == WA_INACTIVE || HIWORD(wParam) != 0)
      CloseCompletionPopup();
    return FALSE;
  case WM_NCLBUTTONDOWN:
  case WM_NCRBUTTONDOWN:
  case WM_LBUTTONDOWN:
  case WM_RBUTTONDOWN:
  case WM_DESTROY:
    CloseCompletionPopup();
    return FALSE;
  default:
    return FALSE;
  }
}

int RunDestinationDialog(const WCHAR *archiveBaseName) {
  return (int)DialogBoxParamA(g_instance, MAKEINTRESOURCEA(DESTINATION_TEMPLATE), NULL, DestinationDialogProc,
                              (LPARAM)archiveBaseName);
}
