// Every message box of the stub goes through ShowMessage, from either thread. The run's log (/l:FILE) is
// written here too: one line per event, UTF-8, appended, each with the local time in front. In a quiet
// run (/q) no box is shown: its text goes to the log instead and the answer is the one a run without a
// person needs (Yes and OK to a question, Cancel where the box offers Retry, so that nothing is tried
// for ever). Boxes that other code adds later are covered the same way by going through here.
//
// The log never stops a run: a file that cannot be opened or written leaves the run without its log.
#include "startup/startup.h"

#include <stdarg.h>

enum {
  // wsprintfW never writes more than 1024 units; the line adds the time in front.
  LINE_UNITS = 1100,
  // UTF-8 takes at most three bytes for one UTF-16 unit.
  LINE_BYTES = 3 * LINE_UNITS + 4,
  LAST_MESSAGE_UNITS = 512,
};

static FILE *g_logFile;
static WCHAR g_lastMessage[LAST_MESSAGE_UNITS];

int OpenRunLog(const WCHAR *path) {
  CloseRunLog();
  HANDLE handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
  if (handle == INVALID_HANDLE_VALUE)
    return 0;
  int descriptor = _open_osfhandle((intptr_t)handle, _O_WRONLY | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(handle);
    return 0;
  }
  g_logFile = _fdopen(descriptor, "ab");
  if (g_logFile == NULL) {
    _close(descriptor);
    return 0;
  }
  return 1;
}

void CloseRunLog(void) {
  if (g_logFile != NULL)
    fclose(g_logFile);
  g_logFile = NULL;
}

int RunLogOpen(void) { return g_logFile != NULL; }

void LogEvent(const WCHAR *format, ...) {
  if (g_logFile == NULL)
    return;
  WCHAR line[LINE_UNITS];
  SYSTEMTIME now;
  GetLocalTime(&now);
  int length = wsprintfW(line, L"%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                         now.wMinute, now.wSecond);
  va_list arguments;
  va_start(arguments, format);
  length += wvsprintfW(line + length, format, arguments);
  va_end(arguments);
  // One event, one line: the line breaks of a message's text become blanks.
  for (int i = 0; i < length; ++i)
    if (line[i] == L'\r' || line[i] == L'\n' || line[i] == L'\t')
      line[i] = L' ';
  static const WCHAR END_OF_LINE[] = L"\r\n";
  char bytes[LINE_BYTES];
  int count = WideCharToMultiByte(CP_UTF8, 0, line, length, bytes, LINE_BYTES - 2, NULL, NULL);
  count += WideCharToMultiByte(CP_UTF8, 0, END_OF_LINE, 2, bytes + count, 2, NULL, NULL);
  // Another program (the setup) may have written to the same file meanwhile.
  fseek(g_logFile, 0, SEEK_END);
  fwrite(bytes, 1, (size_t)count, g_logFile);
  fflush(g_logFile);
}

// The answer a quiet run gives in place of the user: the one that lets the run go on, never a retry.
static int QuietAnswer(UINT style) {
  switch (style & 0xF) {
  case MB_YESNO:
  case MB_YESNOCANCEL:
    return IDYES;
  case MB_RETRYCANCEL:
    return IDCANCEL;
  case MB_ABORTRETRYIGNORE:
    return IDABORT;
  default:
    return IDOK;
  }
}

static const WCHAR *AnswerName(int answer) {
  switch (answer) {
  case IDOK:
    return L"OK";
  case IDCANCEL:
    return L"Cancel";
  case IDABORT:
    return L"Abort";
  case IDRETRY:
    return L"Retry";
  case IDIGNORE:
    return L"Ignore";
  case IDYES:
    return L"Yes";
  case IDNO:
    return L"No";
  default:
    return L"none";
  }
}

int ShowMessage(HWND owner, const WCHAR *text, const WCHAR *caption, UINT style) {
  lstrcpynW(g_lastMessage, text, LAST_MESSAGE_UNITS);
  if (g_quiet) {
    int answer = QuietAnswer(style);
    LogEvent(L"message \"%s\" \"%s\" -> %s (not shown: quiet run)", caption, text, AnswerName(answer));
    return answer;
  }
  int answer = MessageBoxW(owner, text, caption, style);
  LogEvent(L"message \"%s\" \"%s\" -> %s", caption, text, AnswerName(answer));
  return answer;
}

const WCHAR *LastMessageText(void) { return g_lastMessage; }

void ForgetLastMessage(void) { g_lastMessage[0] = 0; }
