// Whole archives as sfx-extract runs them: the end-record search, the reader, the worker with every
// question answered from the input's options, the decryption set-up, every decoder and the output files,
// into a fresh folder guarded by the platform layer (any write outside it aborts).
//
// Option byte in front of the archive:
//   bits 0-2  the replace answer: none, Yes, No, Yes to All, Newer, Cancel, no question, Yes
//   bits 3-4  the password answers: "password", a wrong one, Cancel, Skip
//   bit 5     ANSI code page 932 instead of 1252
//   bit 6     the fuzz build's switch past check bytes, CRC-32 and authentication codes
//   bit 7     a second run into the same folder, which meets every file again
// Archives larger than the mapped window's 640 KiB view are left to the inflate target, which places its
// stream at the view's edge: here the scans through such a file would cost more than all the rest.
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

const int OVERWRITE_ANSWERS[8] = {0, IDYES, IDNO, OVERWRITE_YES_TO_ALL, 1004, OVERWRITE_CANCEL, 0, IDYES};

void RunOnce(const std::wstring &archive, const std::wstring &destination, bool withoutAsking) {
  g_cancelState = 0;
  g_newerOnly = 0;
  g_overwriteWithoutAsking = withoutAsking ? 1 : 0;
  g_deleteAfterSetup = 0;
  g_setupCommand[0] = 0;
  g_progressWindow = reinterpret_cast<HWND>(0x1006);
  wcscpy(g_destination, destination.c_str());
  g_archiveFile = OpenStream(archive.c_str(), L"rb");
  if (!g_archiveFile)
    abort();
  if (LocateCentralDirectory())
    ExtractionWorker((LPVOID)archive.c_str());
  fclose(g_archiveFile);
  g_archiveFile = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Options options(data, size, 1);
  static const std::string input = fuzz::SandboxRoot() + "/input.zip";
  static const std::wstring archive = HostFromLinuxPath(input);
  static const std::string dest = fuzz::SandboxRoot() + "/archive";
  static const std::wstring destination = HostFromLinuxPath(dest) + L"\\";

  uint8_t o = options.bytes[0];
  fuzz::ClearFolder(dest);
  if (!HostPutFile(input, options.data, options.size))
    abort();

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
  RunOnce(archive, destination, overwrite == 6);
  if (o & 0x80)
    RunOnce(archive, destination, overwrite == 6);
  HostSetWriteRoot("");
  fuzz::ClearFolder(fuzz::SandboxRoot());
  g_fuzzSkipChecks = 0;
  DesktopReset();
  return 0;
}
