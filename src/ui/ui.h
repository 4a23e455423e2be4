// User interface: the destination dialog and the path completion popup under its edit box.
// RunDestinationDialog itself is declared with the driver (startup/startup.h), which calls it.
#pragma once

#include "platform/platform.h"

enum {
  // Controls of the destination dialog (template 204) that the popup reaches too.
  DESTINATION_EDIT_ID = 1004,
  DESTINATION_ARCHIVE_FOLDER_ID = 203,
  // The popup list box's own control number.
  COMPLETION_POPUP_ID = 1000,
  // Candidate texts read back from the popup: the mouse reads into 260 characters, the keyboard into 520.
  POPUP_MOUSE_TEXT_CHARS = 260,
  POPUP_KEYBOARD_TEXT_CHARS = 520,
};

// ---- the destination dialog ----
// The archive's base name handed in at the start of the dialog; valid while it runs.
extern const WCHAR *g_archiveBaseName;
// Set just before the program replaces the edit box's text itself: the next change notification only
// clears it.
extern int g_suppressEditChange;

// The check box "Create folder as the archive name": applies its new state to the destination text (260
// characters). Checked appends the base name and a backslash; cleared cuts a trailing base name. Returns 0
// and leaves the text as it was when the base name does not fit into 259 characters.
int ApplyArchiveFolderChoice(WCHAR *destination, const WCHAR *baseName, int checked);

// The folder browser: non-zero when the user chose a file-system folder, whose full path then stands in
// path (260 characters); 0 when cancelled or when the choice has no file-system path (path unchanged).
int BrowseForDestination(HWND owner, WCHAR *path, const WCHAR *initialSelection);

// ---- the completion popup ----
extern HWND g_completionPopup;
extern HWND g_completionEdit;

// Refreshes the candidates for the non-empty text and shows, resizes or closes the popup.
void UpdateCompletion(HWND dialog, HWND edit, const WCHAR *text);
// 1 if a popup was open and has been closed, 0 if none was; the candidate list is empty afterwards.
int CloseCompletionPopup(void);
// Makes the edit box the one served, forgets any popup, clears g_suppressEditChange, empties the list.
void AttachCompletion(HWND edit);

// Gathers the candidates of a text into the string list (g_extractedFiles) and returns their number:
// sub-folders of a folder path (hidden, system and ordinary files left out), or the servers and shares of
// the network for the forms "\", "\\NAME" and "\\SERVER\".
int CollectCompletions(const WCHAR *text);
// Appends the servers ("\\SERVER") of the network's first domain or workgroup, those that begin with the
// filter (any case) when one is given, with the given list's add operation.
void ListNetworkServers(const WCHAR *filter, WCHAR *(*addToList)(const WCHAR *text));
// Appends the disk shares ("\\SERVER\share") of one server to the string list.
void ListServerShares(const WCHAR *server);
