// sfx-extract: the stub's extraction engine on Linux. Finds the archive's end record, then runs the
// extraction worker on this thread with the scripted desktop answering the questions from the options,
// and prints every message box the stub would have shown. With --run it then performs the actions after
// extraction as the stub does: the setup command is started from DEST (a script or an executable here),
// waited for with --delete-after, and the extracted files deleted; with --temporary DEST counts as the
// temporary folder made for the run, whose emptied folders and itself go too. Every program start is
// printed as "Start NAME: FILE | PARAMETERS | in FOLDER".
//
//   sfx-extract ARCHIVE DEST [--password P ...] [--overwrite] [--answer-overwrite yes|no|all|newer|cancel]
//                            [--ansi-codepage 1252|932] [--portable]
//                            [--run COMMAND [--delete-after] [--temporary] [--x64]]
//
// --portable masks off every processor feature, so that the hot paths take their portable code, as on a
// processor without the instructions they would otherwise use (for benchmarks).
//
// Exit status, as the stub's exit code on Linux: 0 when every entry was extracted and verified or left out
// by an answer; 255 (the stub's -1) when an entry was lost to an error (its message printed, the walk went
// on), the run was cancelled or stopped, the archive cannot be opened or read, or DEST cannot be created;
// 2 for a command line it does not take.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "extract/extract.h"
#include "extract/worker.h"
#include "platform/cpu_features.h"
#include "platform/host/desktop.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"

namespace {

// The stub's exit code -1 as a Linux exit status.
const int FAILED = 255;

int Usage() {
  fprintf(stderr,
          "usage: sfx-extract ARCHIVE DEST [--password P ...] [--overwrite]\n"
          "                   [--answer-overwrite yes|no|all|newer|cancel] [--ansi-codepage 1252|932]\n"
          "                   [--portable] [--run COMMAND [--delete-after] [--temporary] [--x64]]\n");
  return 2;
}

const char *IconName(UINT style) {
  switch (style & 0xF0) {
  case MB_ICONERROR:
    return "error";
  case MB_ICONQUESTION:
    return "question";
  case MB_ICONWARNING:
    return "warning";
  case MB_ICONINFORMATION:
    return "information";
  default:
    return "none";
  }
}

void PrintMessage(const std::wstring &caption, UINT style, const std::wstring &text) {
  printf("MessageBox [%s] %s: %s\n", HostNarrow(caption).c_str(), IconName(style), HostNarrow(text).c_str());
  fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> positional, passwords;
  bool overwrite = false;
  int overwriteAnswer = 0; // no answer: the question counts as not shown and the file is kept
  bool haveOverwriteAnswer = false;
  UINT codePage = 1252;
  std::string setupCommand;
  bool deleteAfter = false, temporary = false, x64 = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--password" && i + 1 < argc) {
      passwords.push_back(argv[++i]);
    } else if (arg == "--run" && i + 1 < argc) {
      setupCommand = argv[++i];
    } else if (arg == "--delete-after") {
      deleteAfter = true;
    } else if (arg == "--temporary") {
      temporary = true;
    } else if (arg == "--x64") {
      x64 = true;
    } else if (arg == "--overwrite") {
      overwrite = true;
    } else if (arg == "--answer-overwrite" && i + 1 < argc) {
      std::string a = argv[++i];
      haveOverwriteAnswer = true;
      if (a == "yes")
        overwriteAnswer = IDYES;
      else if (a == "no")
        overwriteAnswer = IDNO;
      else if (a == "all")
        overwriteAnswer = 100;
      else if (a == "newer")
        overwriteAnswer = 1004;
      else if (a == "cancel")
        overwriteAnswer = -1;
      else
        return Usage();
    } else if (arg == "--ansi-codepage" && i + 1 < argc) {
      codePage = (UINT)atoi(argv[++i]);
      if (codePage != 1252 && codePage != 932)
        return Usage();
    } else if (arg == "--portable") {
      g_cpuFeatureMask = 0;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      return Usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || (setupCommand.empty() && (deleteAfter || temporary || x64)))
    return Usage();
  std::wstring wideCommand = HostWiden(setupCommand);
  if (wideCommand.size() >= sizeof g_setupCommand / sizeof g_setupCommand[0]) {
    fprintf(stderr, "sfx-extract: setup command too long\n");
    return 2;
  }

  HostSetAnsiCodePage(codePage);
  DesktopReset();
  for (const std::string &p : passwords)
    DesktopQueueDialogAnswer(L"AskPassword", DesktopAnswer{1, p});
  DesktopSetHook([&](const DesktopCall &call, LRESULT *result) {
    if (call.kind == DesktopKind::MessageBox) {
      PrintMessage(call.caption, call.style, call.text);
      return false;
    }
    if (call.kind == DesktopKind::Dialog &&
        (call.caption == L"ShellExecuteExW" || call.caption == L"CreateProcessW")) {
      printf("Start %s: %s | %s | in %s\n", HostNarrow(call.caption).c_str(), HostNarrow(call.text).c_str(),
             HostNarrow(call.detail).c_str(), HostNarrow(call.folder).c_str());
      fflush(stdout);
      return false;
    }
    if (call.kind == DesktopKind::Dialog && call.caption == L"AskOverwrite" && haveOverwriteAnswer) {
      *result = overwriteAnswer;
      return true;
    }
    return false;
  });
  g_overwriteWithoutAsking = overwrite ? 1 : 0;
  // The worker remembers what it extracted only for a deletion after a setup command.
  wcscpy(g_setupCommand, wideCommand.c_str());
  g_deleteAfterSetup = deleteAfter ? 1 : 0;
  g_requires64Bit = x64 ? 1 : 0;

  std::error_code error;
  std::filesystem::path destination = std::filesystem::absolute(positional[1], error);
  std::wstring destinationPath = HostFromLinuxPath(destination.lexically_normal().string());
  if (destinationPath.empty() || destinationPath.back() != L'\\')
    destinationPath += L'\\';
  if (destinationPath.size() >= MAX_PATH) {
    fprintf(stderr, "sfx-extract: destination path too long\n");
    return 2;
  }
  wcscpy(g_destination, destinationPath.c_str());
  // As the stub does once the destination is settled (without its question: DEST is given).
  if (GetFileAttributesW(g_destination) == INVALID_FILE_ATTRIBUTES && !CreateFolderTree(g_destination)) {
    WCHAR text[128];
    LoadStringW(g_instance, IDS_FOLDER_FORBIDDEN, text, 128);
    MessageBoxW(NULL, text, L"VAZ-IDA", MB_ICONERROR);
    return FAILED;
  }

  std::filesystem::path archive = std::filesystem::absolute(positional[0], error);
  g_archiveFile = fopen(archive.string().c_str(), "rb");
  if (!g_archiveFile) {
    WCHAR text[128];
    LoadStringW(g_instance, IDS_CANNOT_OPEN_ARCHIVE, text, 128);
    PrintMessage(L"VAZ-IDA", MB_ICONERROR, text);
    return FAILED;
  }

  if (!LocateCentralDirectory()) {
    WCHAR text[128];
    LoadStringW(g_instance, IDS_UNSUPPORTED_FORMAT, text, 128);
    MessageBoxW(NULL, text, L"VAZ-IDA", MB_ICONERROR);
    fclose(g_archiveFile);
    return FAILED;
  }
  std::wstring archivePath = HostFromLinuxPath(archive.lexically_normal().string());
  g_cancelState = 0;
  ExtractionWorker((LPVOID)archivePath.c_str());
  fclose(g_archiveFile);
  g_archiveFile = nullptr;
  if (g_cancelState == 0 && g_setupCommand[0] != 0) {
    RunSetupCommand(g_setupCommand, g_destination, g_deleteAfterSetup);
    DeleteExtractedFiles(temporary ? 1 : 0);
  }
  if (g_extractedFiles != NULL)
    StringListClear();
  // The stub's rule: a cancelled or stopped run fails, and so does one that lost entries on the way.
  return g_cancelState == 0 && g_lostEntries == 0 ? 0 : FAILED;
}
