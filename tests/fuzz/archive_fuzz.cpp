// Whole archives as sfx-extract runs them: the end-record search, the reader, the worker with every
// question answered from the input's options, the decryption set-up, every decoder and the output files,
// into a fresh folder guarded by the platform layer (any write outside it aborts).
//
// Option bytes in front of the archive:
//   byte 0, bits 0-2  the replace answer: none, Yes, No, Yes to All, Newer, Cancel, no question, Yes
//           bits 3-4  the password answers: "password", a wrong one, Cancel, Skip
//           bit 5     ANSI code page 932 instead of 1252
//           bit 6     the fuzz build's switch past check bytes, CRC-32 and authentication codes
//           bit 7     a second run into the same folder, which meets every file again
//   byte 1            1: the archive lies behind 640 KiB of zeros (as behind a stub; the mapped window then
//                     remaps at the real 64 KiB granularity)
#include <cstring>
#include <string>

#include "archive/reader.h"
#include "extract/extract.h"
#include "extract/questions.h"
#include "extract/worker.h"
#include "fuzz_support.h"
#include "platform/fuzzing.h"
#include "platform/host/desktop.h"
#include "startup/startup.h"

namespace {

const size_t PADDING = 10 * 65536;
const int OVERWRITE_ANSWERS[8] = {0, IDYES, IDNO, OVERWRITE_YES_TO_ALL, 1004, OVERWRITE_CANCEL, 0, IDYES};

void RunOnce(const fuzz::MemoryFile &file, const std::wstring &destination, bool withoutAsking) {
  g_cancelState = 0;
  g_newerOnly = 0;
  g_overwriteWithoutAsking = withoutAsking ? 1 : 0;
  g_deleteAfterSetup = 0;
  g_setupCommand[0] = 0;
  g_progressWindow = reinterpret_cast<HWND>(0x1006);
  wcscpy(g_destination, destination.c_str());
  g_archiveFile = fopen(file.linuxPath.c_str(), "rb");
  if (!g_archiveFile)
    abort();
  if (LocateCentralDirectory())
    ExtractionWorker((LPVOID)file.windowsPath.c_str());
  fclose(g_archiveFile);
  g_archiveFile = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Options options(data, size, 2);
  static fuzz::MemoryFile plain = fuzz::MakeMemoryFile("archive");
  static fuzz::MemoryFile padded = fuzz::MakeMemoryFile("padded-archive");
  static const std::string dest = fuzz::SandboxRoot() + "/archive";
  static const std::wstring destination = HostFromLinuxPath(dest) + L"\\";

  uint8_t o = options.bytes[0];
  bool behindPadding = options.bytes[1] == 1;
  const fuzz::MemoryFile &file = behindPadding ? padded : plain;
  fuzz::Fill(file, options.data, options.size, behindPadding ? PADDING : 0);
  fuzz::ClearFolder(dest);

  HostSetWriteRoot(dest);
  HostSetAnsiCodePage(o & 0x20 ? 932 : 1252);
  g_fuzzSkipChecks = (o & 0x40) != 0;
  DesktopReset();
  int overwrite = o & 7;
  int answer = OVERWRITE_ANSWERS[overwrite];
  if (overwrite != 0 && overwrite != 6)
    for (int i = 0; i < 64; i++)
      DesktopQueueDialogAnswer(L"AskOverwrite", DesktopAnswer{answer, ""});
  switch ((o >> 3) & 3) {
  case 0:
    DesktopQueueDialogAnswer(L"AskPassword", DesktopAnswer{PASSWORD_OK, "password"});
    break;
  case 1:
    DesktopQueueDialogAnswer(L"AskPassword", DesktopAnswer{PASSWORD_OK, "not the password"});
    break;
  case 2:
    DesktopQueueDialogAnswer(L"AskPassword", DesktopAnswer{PASSWORD_CANCEL, ""});
    break;
  default:
    DesktopQueueDialogAnswer(L"AskPassword", DesktopAnswer{PASSWORD_SKIP, ""});
    break;
  }
  RunOnce(file, destination, overwrite == 6);
  if (o & 0x80)
    RunOnce(file, destination, overwrite == 6);
  HostSetWriteRoot("");
  g_fuzzSkipChecks = 0;
  DesktopReset();
  return 0;
}
