// The driver on a whole self-extracting file, as the stub runs it without arguments: a small PE image,
// the settings block and the archive behind it, started through the program entry with the scripted
// desktop answering the stored question, the folder question and the worker's questions. Everything it
// writes must stay inside its sandbox (the platform layer's write guard aborts otherwise).
//
// Input: option bytes, then the 996-byte settings block (zero-filled when the input is shorter), then
// the archive. The block's destination field is replaced so that the run stays in the sandbox:
//   byte 0, bits 0-1  destination: a folder in the sandbox (0, 3), "%temp%\out" with the temporary folder
//                     in the sandbox (1), empty: the program's own folder (2)
//           bit 2     message boxes answered Yes / OK (else the cautious answer: No, Cancel)
//           bits 3-5  the replace answer, as in the archive target
//           bit 6     the fuzz build's switch past check bytes, CRC-32 and authentication codes
//           bit 7     the password question answered with "password" (else Skip)
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/questions.h"
#include "fuzz_support.h"
#include "pe_image.h"
#include "platform/fuzzing.h"
#include "platform/host/desktop.h"
#include "startup/startup.h"

namespace {

const int OVERWRITE_ANSWERS[8] = {0, IDYES, IDNO, OVERWRITE_YES_TO_ALL, 1004, OVERWRITE_CANCEL, 0, IDYES};

void PutText(std::vector<uint8_t> &file, size_t at, const std::wstring &text, size_t units) {
  for (size_t i = 0; i < units; i++) {
    WCHAR c = i < text.size() ? text[i] : 0;
    file[at + 2 * i] = (uint8_t)c;
    file[at + 2 * i + 1] = (uint8_t)(c >> 8);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Options options(data, size, 1);
  static const std::string root = fuzz::SandboxRoot() + "/sfx";
  static const std::vector<uint8_t> stub = [] {
    sfxtest::PeImageSpec layout;
    layout.sections = sfxtest::TypicalSections();
    return sfxtest::MakePeImage(layout);
  }();
  static const bool environment = [] {
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    return true;
  }();
  (void)environment;

  fuzz::ClearFolder(root);
  fuzz::ClearFolder(root + "/tmp");
  fuzz::ClearFolder(root + "/program");
  uint8_t o = options.bytes[0];

  std::vector<uint8_t> file = stub;
  size_t overlay = file.size();
  file.resize(overlay + SETTINGS_BLOCK_SIZE, 0);
  size_t blockBytes = options.size < (size_t)SETTINGS_BLOCK_SIZE ? options.size : (size_t)SETTINGS_BLOCK_SIZE;
  memcpy(file.data() + overlay, options.data, blockBytes);
  file.insert(file.end(), options.data + blockBytes, options.data + options.size);
  std::wstring destination;
  switch (o & 3) {
  case 1:
    destination = L"%temp%\\out";
    break;
  case 2:
    break;
  default:
    destination = HostFromLinuxPath(root + "/out");
    break;
  }
  PutText(file, overlay + SETTINGS_DESTINATION_OFFSET, destination, SETTINGS_DESTINATION_CHARS);

  const std::string program = root + "/program/setup.exe";
  if (!HostPutFile(program, file.data(), file.size()))
    abort();

  DesktopReset();
  HostSetPlatformId(VER_PLATFORM_WIN32_NT);
  HostSetAnsiCodePage(1252);
  std::wstring own = HostFromLinuxPath(program);
  HostSetModulePath(own);
  HostSetCommandLine(L"\"" + own + L"\"");
  if (o & 4)
    DesktopSetHook([](const DesktopCall &call, LRESULT *result) {
      if (call.kind != DesktopKind::MessageBox)
        return false;
      *result = (call.style & 0xF) == MB_YESNO ? IDYES : IDOK;
      return true;
    });
  int overwrite = (o >> 3) & 7;
  if (overwrite != 0 && overwrite != 6)
    for (int i = 0; i < 64; i++)
      DesktopQueueDialogAnswer(L"AskOverwrite", DesktopAnswer{OVERWRITE_ANSWERS[overwrite], ""});
  if (o & 0x80)
    DesktopQueueDialogAnswer(L"AskPassword", DesktopAnswer{PASSWORD_OK, "password"});
  g_fuzzSkipChecks = (o & 0x40) != 0;
  HostSetWriteRoot(root);
  RunProgram();
  // The program ends after these early returns and leaves the archive's stream and the list of
  // extracted files to the end of the process; here the next input comes instead. Left open, each would
  // also count as a leak to libFuzzer, which then runs the whole leak check after the input.
  if (g_archiveFile) {
    fclose(g_archiveFile);
    g_archiveFile = nullptr;
  }
  if (g_extractedFiles)
    StringListClear();
  HostSetWriteRoot("");
  fuzz::ClearFolder(root);
  g_fuzzSkipChecks = 0;
  DesktopReset();
  return 0;
}
