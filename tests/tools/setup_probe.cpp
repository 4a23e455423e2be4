// setup_probe: a setup program for the end-to-end tests of the actions after extraction. Packed into a
// payload (as setup.exe, tools\setup.exe, ...), it records how the stub started it; with a hand-over it
// behaves like a setup that passes the work to an installer in another process and quits at once.
//
// Setup mode (any command line but the one below): appends to the file named by SETUP_PROBE_LOG
//   start
//   cmdline "THE WHOLE COMMAND LINE"
//   arg "A"                      one line per parameter (the command line split as programs split it)
//   cwd "CURRENT FOLDER"
//   self "OWN PATH"
//   sees "PATH" yes|no           for each path of SETUP_PROBE_SEES (separated by ';')
// then, when SETUP_PROBE_HANDOVER names a program, starts it with the parameter --window and records
//   handover ok|failed
// then runs SETUP_PROBE_SLEEP_MS milliseconds more (default 1), records "end" and exits with
// SETUP_PROBE_EXIT (default 0).
//
// It spends its time in a message loop, as a program with windows does, so that the platform counts it as
// idle once these records are written.
//
// Window mode (--window): opens a visible top-level window of the class SETUP_PROBE_CLASS (default
// "MsiDialogCloseClass") with the caption SETUP_PROBE_TITLE (default "Probe installer"), records
//   window "CLASS" "TITLE"
// creates the file SETUP_PROBE_READY (if named) and runs until the window is closed, or until the file
// SETUP_PROBE_CLOSE appears; then records "closing", a "sees" line for each path of SETUP_PROBE_SEES as it
// stands at that moment, and "closed". It closes itself after 60 seconds so that it never outlives its
// test. Every record is one line of UTF-8; texts are quoted as winauto quotes them.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Environment(const wchar_t *name) {
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

std::string Utf8(const std::wstring &text) {
  if (text.empty())
    return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Quote(const std::wstring &text) {
  std::string out = "\"";
  for (unsigned char c : Utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char hex[8];
      wsprintfA(hex, "\\x%02X", c);
      out += hex;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

void Record(const std::string &line) {
  std::wstring log = Environment(L"SETUP_PROBE_LOG");
  if (log.empty())
    return;
  // Several probes may write at once (a setup and its installer window): append under a retry.
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::string data = line + "\n";
      DWORD written = 0;
      WriteFile(file, data.data(), (DWORD)data.size(), &written, nullptr);
      CloseHandle(file);
      return;
    }
    Sleep(10);
  }
}

void RecordSees() {
  std::wstring list = Environment(L"SETUP_PROBE_SEES");
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(L';', at);
    if (end == std::wstring::npos)
      end = list.size();
    std::wstring path = list.substr(at, end - at);
    if (!path.empty())
      Record("sees " + Quote(path) +
             (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ? " yes" : " no"));
    at = end + 1;
  }
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_TIMER: {
    std::wstring close = Environment(L"SETUP_PROBE_CLOSE");
    if (wParam == 1 || (!close.empty() && GetFileAttributesW(close.c_str()) != INVALID_FILE_ATTRIBUTES)) {
      KillTimer(window, 1);
      KillTimer(window, 2);
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return 0;
  }
  case WM_CLOSE:
    Record("closing");
    RecordSees();
    Record("closed");
    DestroyWindow(window);
    return 0;
  case WM_DESTROY:
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int WindowMode() {
  std::wstring className = Environment(L"SETUP_PROBE_CLASS");
  if (className.empty())
    className = L"MsiDialogCloseClass";
  std::wstring title = Environment(L"SETUP_PROBE_TITLE");
  if (title.empty())
    title = L"Probe installer";
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
  windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  windowClass.lpszClassName = className.c_str();
  RegisterClassW(&windowClass);
  HWND window = CreateWindowW(className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320,
                              160, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr)
    return 3;
  Record("window " + Quote(className) + " " + Quote(title));
  std::wstring ready = Environment(L"SETUP_PROBE_READY");
  if (!ready.empty()) {
    HANDLE file = CreateFileW(ready.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
      CloseHandle(file);
  }
  SetTimer(window, 1, 60000, nullptr);
  SetTimer(window, 2, 50, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

int SetupMode(int argc, LPWSTR *argv) {
  Record("start");
  Record("cmdline " + Quote(GetCommandLineW()));
  for (int i = 1; i < argc; ++i)
    Record("arg " + Quote(argv[i]));
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  Record("cwd " + Quote(folder));
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  Record("self " + Quote(self));
  RecordSees();

  std::wstring handover = Environment(L"SETUP_PROBE_HANDOVER");
  if (!handover.empty()) {
    std::wstring commandLine = L"\"" + handover + L"\" --window";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process);
    if (started) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    Record(started ? "handover ok" : "handover failed");
  }
  // The time it runs is spent waiting for messages, as a program with windows waits: the platform counts
  // it as idle from the first wait on, and a stub that waits for that finds the records above written.
  DWORD sleep = (DWORD)wcstoul(Environment(L"SETUP_PROBE_SLEEP_MS").c_str(), nullptr, 10);
  UINT_PTR timer = SetTimer(nullptr, 0, sleep > 0 ? sleep : 1, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.wParam == timer)
      break;
    DispatchMessageW(&message);
  }
  KillTimer(nullptr, timer);
  Record("end");
  return (int)wcstoul(Environment(L"SETUP_PROBE_EXIT").c_str(), nullptr, 10);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc == 2 && lstrcmpW(argv[1], L"--window") == 0)
    return WindowMode();
  return SetupMode(argc, argv);
}
