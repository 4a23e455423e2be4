// Start-up and extraction driver: the effective settings, the process entry and command line, the
// settings block, destination keywords and path routines, and the shared string list.
#pragma once

#include "platform/platform.h"

// ---- effective settings (starting values set by ProgramEntry, replaced by a valid settings block) ----
extern WCHAR g_destination[MAX_PATH];
extern WCHAR g_setupCommand[128];
extern DWORD g_overwriteWithoutAsking;
extern DWORD g_openFolderAfter;
extern DWORD g_deleteAfterSetup;
extern DWORD g_skipDestinationDialog;
extern DWORD g_expectedArchiveCrc;
extern WCHAR g_questionCaption[32];
extern WCHAR g_questionText[64];
extern int g_requires64Bit;
extern HINSTANCE g_instance;

// ---- the switches of unattended runs (read from the command line, applied after the settings block) ----
extern DWORD g_quiet;                  // /q: no window at all; every message goes to the log
extern DWORD g_extractOnly;            // /x: the setup command is not run and nothing is deleted
extern DWORD g_showHelp;               // /?: the switches are shown and nothing else is done
extern WCHAR g_targetFolder[MAX_PATH]; // /t:FOLDER: replaces the stored destination (keywords allowed)
extern WCHAR g_logPath[MAX_PATH];      // /l:FILE: the run's log, appended
// The exit code of a setup that was waited for to its end; 0 when none was.
extern DWORD g_setupExitCode;
void ResetSwitches(void);
// Applies the switches to the effective settings, after the settings block (or in its place).
// *temporaryDestination is replaced when /t: replaces the destination.
void ApplySwitches(int *temporaryDestination);
// Writes the effective settings to the run's log.
void LogEffectiveSettings(void);
// The switches in a message box (string 14).
void ShowSwitchesHelp(void);

// ---- messages and the run's log ----
// Every message box of the stub. Shows the box, or in a quiet run writes its text to the log instead
// and returns the answer the run needs (Yes and OK to questions, Cancel where Retry is offered). Every
// message, shown or not, goes to the log of a run that has one.
int ShowMessage(HWND owner, const WCHAR *text, const WCHAR *caption, UINT style);
// The text of the last message since ForgetLastMessage (empty when none): why an entry was lost.
const WCHAR *LastMessageText(void);
void ForgetLastMessage(void);
// The log: one line per event, UTF-8, appended, the local time in front. Without an open log, LogEvent
// does nothing.
int OpenRunLog(const WCHAR *path);
int RunLogOpen(void);
void LogEvent(const WCHAR *format, ...);
void CloseRunLog(void);

// ---- the settings block in the file ----
enum {
  SETTINGS_BLOCK_SIZE = 996,
  SETTINGS_DESTINATION_OFFSET = 0x008,
  SETTINGS_DESTINATION_CHARS = 260,
  SETTINGS_SETUP_COMMAND_OFFSET = 0x210,
  SETTINGS_SETUP_COMMAND_CHARS = 128,
  SETTINGS_OVERWRITE_OFFSET = 0x310,
  SETTINGS_OPEN_FOLDER_OFFSET = 0x314,
  SETTINGS_DELETE_AFTER_OFFSET = 0x318,
  SETTINGS_SKIP_DIALOG_OFFSET = 0x31C,
  SETTINGS_ARCHIVE_CRC_OFFSET = 0x320,
  SETTINGS_QUESTION_CAPTION_OFFSET = 0x324,
  SETTINGS_QUESTION_CAPTION_CHARS = 32,
  SETTINGS_QUESTION_TEXT_OFFSET = 0x364,
  SETTINGS_QUESTION_TEXT_CHARS = 64,
};

// The block decoded from its bytes: texts are UTF-16LE in the file and are decoded unit by unit, cut at
// the field's end when they carry no terminator.
struct SettingsBlock {
  char magic[6];
  char kind;
  char magicEnd;
  WCHAR destination[SETTINGS_DESTINATION_CHARS];
  WCHAR setupCommand[SETTINGS_SETUP_COMMAND_CHARS];
  DWORD overwriteWithoutAsking;
  DWORD openFolderAfter;
  DWORD deleteAfterSetup;
  DWORD skipDestinationDialog;
  DWORD archiveCrc;
  WCHAR questionCaption[SETTINGS_QUESTION_CAPTION_CHARS];
  WCHAR questionText[SETTINGS_QUESTION_TEXT_CHARS];
};

// Decodes 996 bytes into a block; returns 0 when the magic is wrong (byte 6 is not tested).
int DecodeSettingsBlock(const BYTE *bytes, SettingsBlock *block);
// Encodes a block into 996 bytes, zero-filled behind each text (the builder writes this).
void EncodeSettingsBlock(const SettingsBlock *block, BYTE *bytes);

// Offset of the settings block in a 32-bit PE file: the end of the raw data of the sections.
DWORD FindOverlayOffset(const BYTE *image);

// Reads and applies the block of the own file (g_archiveFile, rewound to 0 afterwards).
// Returns 1 to go on, 0 to stop with failure. *temporaryDestination receives the keyword flag.
int ReadSettingsBlock(const WCHAR *ownPath, int *temporaryDestination);

// ---- start-up and command line ----
void ProgramEntry(void);
// The start-up's work without ending the process: the exit code ProgramEntry ends it with.
UINT RunProgram(void);
void ParseCommandLine(const WCHAR *arguments, WCHAR *archivePath);
// Steps 4 to 7 of the start-up without the platform calls: separates the program name from the raw
// command line and returns the argument text (a pointer into commandLine).
const WCHAR *SkipProgramName(const WCHAR *commandLine);
// Puts every effective setting into its starting state.
void ResetEffectiveSettings(void);
int Wow64Request(int request);

// ---- the driver ----
int RunExtraction(WCHAR *archivePath);
// One destination pass: 1 when the destination is accepted (resolved in place), 0 when it is rejected
// (it then holds the archive's folder).
int ResolveDestination(WCHAR *destination, const WCHAR *archiveFolder);
// Shows the progress dialog, runs the worker thread and the message loop until the dialog is gone, and
// returns the worker's exit code.
DWORD RunWorkerBehindProgress(WCHAR *archivePath, ULONGLONG centralDirOffset);
// The checks and actions around the extraction.
// The archive's CRC-32 when it equals the expected one (or when that is 0); 0 after the mismatch message,
// or when the own file cannot be opened.
DWORD CheckArchiveCrc(HWND owner, HINSTANCE instance, DWORD expectedCrc);
int RunDestinationDialog(const WCHAR *archiveBaseName);
// Runs the setup command from the destination (ending with a backslash); with `wait`, until the setup
// and an installer window it leaves have gone. An INF file is always waited for. Returns what became of
// the setup; when it ended, its exit code is in g_setupExitCode (else 0). After SETUP_NOT_STARTED the
// last error tells why.
enum { SETUP_NOT_STARTED = 0, SETUP_LEFT_RUNNING = 1, SETUP_FINISHED = 2 };
int RunSetupCommand(const WCHAR *command, const WCHAR *destination, DWORD wait);
// The installer window search: fills the buffers (128 characters each) with the criterion that found it.
HWND FindInstallerWindow(WCHAR *className, WCHAR *title);
// Deletes the remembered files, then, for a temporary destination, its empty folders and itself.
void DeleteExtractedFiles(int temporaryDestination);
// Removes every empty subfolder of a folder (ending with a backslash), depth first.
void RemoveSubfolders(const WCHAR *folder);

// ---- destination keywords and path routines ----
int ExpandDestinationKeyword(WCHAR *output, const SettingsBlock *block, const WCHAR *ownPath);
// Creates every missing folder along a path (a drive or share path; its last level may lack the
// backslash); 1 when all exist afterwards.
int CreateFolderTree(const WCHAR *path);
// Paths from this many units on go to the file system in the long form: the limit of a folder's path
// (MAX_PATH less room for an 8.3 name), which a file's path longer than it may need too.
enum { PLAIN_PATH_LIMIT = MAX_PATH - 12 };
// The form in which a path reaches the file system: the path itself while it is shorter than
// PLAIN_PATH_LIMIT; otherwise its full path as the platform normalises it, behind \\?\ (a drive path) or
// \\?\UNC\ (a share), in a shared static buffer that the next call overwrites. The normalised path names
// the file the plain form names, so the containment checks made on the plain form hold for it. A path
// without a long form (a device, a full path that does not fit) comes back as it is.
const WCHAR *LongPathForm(const WCHAR *path);
void SplitPath(const WCHAR *path, WCHAR *folder, WCHAR *name);
void SlashesToBackslashes(WCHAR *path);
void StripTrailingBackslash(WCHAR *path);
void TrimTrailingSpaces(WCHAR *text);
void AppendBackslash(WCHAR *path);

// ---- the string list ----
extern WCHAR **g_extractedFiles;
extern int g_stringListCapacity;
extern int g_stringListCount;
extern WCHAR **g_stringListCursor;
WCHAR *StringListAdd(const WCHAR *text);
WCHAR *RememberExtractedFile(const WCHAR *path);
WCHAR *StringListFirst(void);
WCHAR *StringListNext(void);
int StringListCount(void);
void StringListClear(void);
// A second list with the same five operations: the server names of the completion's share lookup.
WCHAR *ServerListAdd(const WCHAR *text);
WCHAR *ServerListFirst(void);
WCHAR *ServerListNext(void);
int ServerListCount(void);
void ServerListClear(void);
