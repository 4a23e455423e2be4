// Shows the worker's two questions as a user sees them, for scripts/render-dialogs to photograph: the real
// AskPassword and AskOverwrite of the stub's code, with the stub's own templates and string table, filled
// with an entry's name and with a real existing file's size, time and shell icon against an archived one.
// The language is the user interface language of the process (the script runs it once in English and
// once in Japanese).
//
//   render_questions <sfx.exe> <folder> <en|ja>
//
// For each question it prints "READY dialog<id>_<lang> <left> <top> <width> <height>" and waits, with the
// dialog's own loop running, until <folder>\dialog<id>_<lang>.done exists (at most 30 seconds); then it
// answers Skip or No. The existing file is <folder>\readme.txt, made here with a fixed size and time.
#include <windows.h>

#include <cstdio>
#include <string>

#include "extract/extract.h"
#include "extract/questions.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"

namespace {

std::wstring g_doneFile;
std::string g_name;
DWORD g_shownAt;
bool g_announced;
int g_answer;

BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (IsWindowVisible(window) && wcscmp(cls, L"#32770") == 0) {
    *(HWND *)found = window;
    return FALSE;
  }
  return TRUE;
}

// Runs inside the question's modal loop: once the dialog has been up for a moment its rectangle is
// announced, and once the picture is taken the question is answered.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD now) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindDialog, (LPARAM)&dialog);
  if (!dialog)
    return;
  if (!g_shownAt)
    g_shownAt = now;
  if (!g_announced && now - g_shownAt >= 400) {
    RECT r;
    GetWindowRect(dialog, &r);
    printf("READY %s %ld %ld %ld %ld\n", g_name.c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top);
    fflush(stdout);
    g_announced = true;
  }
  if (g_announced &&
      (GetFileAttributesW(g_doneFile.c_str()) != INVALID_FILE_ATTRIBUTES || now - g_shownAt > 30000))
    PostMessageW(dialog, WM_COMMAND, g_answer, 0);
}

void Prepare(const wchar_t *folder, const char *language, int id, int answer) {
  char name[32];
  snprintf(name, sizeof name, "dialog%d_%s", id, language);
  g_name = name;
  g_doneFile = std::wstring(folder) + L"\\" + std::wstring(g_name.begin(), g_name.end()) + L".done";
  g_shownAt = 0;
  g_announced = false;
  g_answer = answer;
}

FILETIME LocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME fields = {year, month, 0, day, hour, minute, second, 0};
  FILETIME local, utc;
  SystemTimeToFileTime(&fields, &local);
  LocalFileTimeToFileTime(&local, &utc);
  return utc;
}

} // namespace

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 4) {
    fprintf(stderr, "usage: render_questions <sfx.exe> <folder> <en|ja>\n");
    return 2;
  }
  g_instance = (HINSTANCE)LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!g_instance) {
    fprintf(stderr, "render_questions: cannot load the stub (%lu)\n", GetLastError());
    return 1;
  }
  char language[8];
  snprintf(language, sizeof language, "%ls", argv[3]);
  SetTimer(nullptr, 0, 50, Tick);

  // An entry of a setup package, as the worker names it.
  PasswordRequest password = {L"MyApp-1.2.msi", {0}};
  Prepare(argv[2], language, IDD_PASSWORD, IDC_PASSWORD_SKIP);
  int failures = AskPassword(&password) == PASSWORD_SKIP ? 0 : 1;

  // The existing file: 1,048,576 bytes of an earlier release; the archived one is newer and larger.
  std::wstring existingPath = std::wstring(argv[2]) + L"\\readme.txt";
  HANDLE file = CreateFileW(existingPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  FILETIME existingTime = LocalTime(2023, 11, 2, 9, 41, 7);
  if (file != INVALID_HANDLE_VALUE) {
    SetFilePointer(file, 1048576, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    SetFileTime(file, nullptr, nullptr, &existingTime);
    CloseHandle(file);
  }
  FILETIME archivedTime = LocalTime(2024, 5, 17, 14, 30, 22);
  OverwriteRequest overwrite = {existingPath.c_str(), &existingTime, &archivedTime, 1048576, 2345678};
  Prepare(argv[2], language, IDD_REPLACE, IDNO);
  failures += AskOverwrite(&overwrite) == IDNO ? 0 : 1;
  DeleteFileW(existingPath.c_str());
  if (failures)
    fprintf(stderr, "render_questions: a question did not come up or took another answer\n");
  printf("FINISHED\n");
  fflush(stdout);
  return failures ? 1 : 0;
}
