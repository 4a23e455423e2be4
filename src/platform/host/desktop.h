// The scripted desktop: how code that would talk to the window manager runs on Linux. Every message
// box, window message and dialog request is recorded in order and answered from a script that a test,
// a tool or a fuzzer sets. Not part of the stub; modern C++ is fine here.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/win32_api.h"

enum class DesktopKind {
  MessageBox,     // MessageBoxW or MessageBoxA: caption, text, style, owner
  SendMessage,    // SendMessageW or SendMessageA: window, message, wParam, lParam
  SetDlgItemText, // SetDlgItemTextW: window, id (in wParam), text
  Dialog,         // a dialog's entry point (the overwrite or password question): name, text
};

struct DesktopCall {
  DesktopKind kind = DesktopKind::MessageBox;
  std::wstring caption; // message box caption; dialog name for Dialog calls
  std::wstring text;    // message box text; the item text; the dialog's subject
  std::wstring detail;  // Dialog calls: the request's second text (a process's parameters, a window title)
  std::wstring folder;  // Dialog calls that start a process: its current folder
  UINT style = 0;       // message box style
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// One scripted answer: the result a call returns, and for dialogs that take text (a password) the text.
struct DesktopAnswer {
  int result = 0;
  std::string text;
};

// A hook sees every call before the script does; returning true means it answered (result in *result).
using DesktopHook = std::function<bool(const DesktopCall &call, LRESULT *result)>;

// Clears the record, the answer queues and the hook.
void DesktopReset();
// Queues the answer for the next message box (IDYES, IDOK, ...). Without a queued answer a message box
// returns the cautious button: IDOK for MB_OK, IDCANCEL where there is one, IDNO for MB_YESNO.
void DesktopQueueMessageBoxAnswer(int result);
// Queues the answer for the next call of the named dialog entry point ("AskOverwrite", "AskPassword").
void DesktopQueueDialogAnswer(const std::wstring &dialog, DesktopAnswer answer);
// Takes the next queued answer of a dialog; false when none is queued.
bool DesktopTakeDialogAnswer(const std::wstring &dialog, DesktopAnswer *answer);
void DesktopSetHook(DesktopHook hook);
// Records a call and returns the hook's result if the hook answered it (for dialog entry points).
bool DesktopRecord(const DesktopCall &call, LRESULT *result);
// Every call recorded since the last reset, except progress messages (counted below).
const std::vector<DesktopCall> &DesktopCalls();
// Messages with the number PROGRESS_MESSAGE are frequent: only their count and last lParam are kept.
int DesktopProgressCount();
LPARAM DesktopLastProgress();
// Prints the record as the stub's messages would read: "MessageBox [caption] icon: text".
std::string DesktopTranscript();

// ---- the network, as the provider "Microsoft Windows Network" enumerates it ----
struct DesktopShare {
  std::wstring name;              // "share" of \\SERVER\share
  DWORD type = RESOURCETYPE_DISK; // RESOURCETYPE_PRINT for a printer
  std::string folder;             // the Linux folder behind a disk share; "" when paths in it do not exist
};
struct DesktopServer {
  std::wstring name; // without the leading backslashes
  std::vector<DesktopShare> shares;
};
struct DesktopWorkgroup {
  std::wstring name;
  std::vector<DesktopServer> servers;
};
// The domains and workgroups in the order the provider lists them. Without any (the state after
// DesktopReset) there is no network: every enumeration fails with ERROR_NO_NETWORK.
void DesktopSetNetwork(std::vector<DesktopWorkgroup> workgroups);
// The containers that enumerations were opened on, in order: "" for the network's top, else the remote
// name (a workgroup, \\SERVER).
std::vector<std::wstring> DesktopNetworkOpens();
// The Linux path of a path inside a share (\\SERVER\share\rest), or "" when that share has no folder.
std::string DesktopNetworkPath(const std::wstring &windowsPath);
// The provider's functions (WNetOpenEnumW, WNetEnumResourceW, WNetCloseEnum) for GetProcAddress.
FARPROC DesktopNetworkFunction(const char *name);

// The host's user-interface language for LoadStringW (1033 English, 1041 Japanese).
void HostSetUiLanguage(int language);
int HostUiLanguage();
// The ANSI code page (1252 or 932) behind CP_ACP.
void HostSetAnsiCodePage(UINT codePage);
// The path GetModuleFileNameW reports (a Windows path; default: the running program as Z:\...).
void HostSetModulePath(const std::wstring &path);
// The raw command line GetCommandLineW reports.
void HostSetCommandLine(const std::wstring &commandLine);
// The platform id GetVersionExA reports (default VER_PLATFORM_WIN32_NT).
void HostSetPlatformId(DWORD id);
// Whether the WOW64 functions exist and what IsWow64Process answers. Wow64EnableWow64FsRedirection is
// recorded as a Dialog call of that name with the argument in wParam.
void HostSetWow64(bool functionsExist, bool isWow64);
// The folder GetSystemDirectoryW reports (a Linux path; default /usr/lib).
void HostSetSystemFolder(const std::string &linuxPath);
// Sleep hands its time to the hook first; when the hook returns true nothing sleeps. Tests record the
// waits of a protocol this way without spending them. Null restores real sleeping.
using HostSleepHook = std::function<bool(DWORD milliseconds)>;
void HostSetSleepHook(HostSleepHook hook);
// GetTickCount answers from the clock given instead of the monotonic clock; null restores it. Tests of
// what happens after a while set the time instead of waiting for it.
void HostSetTickCount(std::function<DWORD()> clock);
// Windows path <-> Linux path under the layer's rules (Z: is the root).
std::string HostToLinuxPath(const wchar_t *windowsPath);
// Whether a Windows path is in the long form (\\?\D:\..., \\?\UNC\server\share\...), which the file calls
// take past the plain form's MAX_PATH limit.
bool HostIsLongForm(const wchar_t *windowsPath);
std::wstring HostFromLinuxPath(const std::string &linuxPath);
// Confines every write of the layer (a file opened for writing or created, a folder made or removed,
// attributes set, a file deleted) to one Linux folder and what lies below it: a write anywhere else prints
// the path and aborts, which a fuzzer or a test reports as a crash. An empty text lifts the guard.
void HostSetWriteRoot(const std::string &linuxFolder);
// A disk that fills up: from now on, WriteFile on files on disk (not the memory folder) takes at most
// `bytes` more bytes in all; a write past that writes what fits and succeeds with fewer bytes, and the
// next one fails with ERROR_DISK_FULL. A negative value (the start) lifts the limit.
void HostSetDiskSpace(long long bytes);
// Keeps every file and folder at or below one Linux folder in this process's memory instead of on disk:
// the layer's file calls (files, folders, searches, attributes, times, streams, mappings) serve such
// paths from memory under the same rules as the disk's, and nothing of them reaches the disk. The folder
// exists from the call on, empty, whether or not it exists on disk. The fuzz targets run this way, so
// that an input costs no system calls for its files. An empty text goes back to the disk for every path
// and forgets what memory held. Programs started by the layer cannot see memory files.
void HostKeepFilesInMemory(const std::string &linuxFolder);
// Whole files and folders by Linux path, wherever the layer keeps them (memory or disk), for tools and
// tests: a file written (its folder must exist) or read back (false when there is none), and a folder
// emptied (made with the folders on its way when missing).
bool HostPutFile(const std::string &linuxPath, const void *data, size_t size);
bool HostGetFile(const std::string &linuxPath, std::string *bytes);
void HostEmptyFolder(const std::string &linuxPath);
// UTF-8 <-> wide, for tools and tests.
std::wstring HostWiden(const std::string &utf8);
std::string HostNarrow(const std::wstring &wide);
