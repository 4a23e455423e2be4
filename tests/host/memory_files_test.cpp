// The platform layer's memory folder (HostKeepFilesInMemory), where the fuzz targets keep their files:
// the extraction engine must come out of every archive of the fuzz corpus exactly as it does on disk,
// a view of a memory file must end where the view ends, and nothing kept in memory may reach the disk or
// be started as a program. The file calls' own rules are checked on both backends in
// platform_layer_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "extract/extract.h"
#include "extract/questions.h"
#include "extract/worker.h"
#include "platform/host/desktop.h"
#include "startup/startup.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Everything below a folder as the layer lists it, one line per entry: name, attributes, size, write time
// (files only: a folder's times are those of its making) and contents.
void List(const std::wstring &folder, const std::string &prefix, std::vector<std::string> *out) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE)
    return;
  std::vector<WIN32_FIND_DATAW> entries;
  do
    entries.push_back(data);
  while (FindNextFileW(find, &data));
  FindClose(find);
  std::map<std::wstring, WIN32_FIND_DATAW> sorted; // a disk lists in its own order
  for (const WIN32_FIND_DATAW &e : entries)
    sorted[e.cFileName] = e;
  for (const auto &[name, e] : sorted) {
    if (name == L"." || name == L"..")
      continue;
    std::string path = prefix + HostNarrow(name);
    std::ostringstream line;
    line << path << " attributes " << std::hex << e.dwFileAttributes << std::dec;
    if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out->push_back(line.str());
      List(folder + L"\\" + name, path + "/", out);
      continue;
    }
    std::string bytes;
    EXPECT_TRUE(HostGetFile(HostToLinuxPath((folder + L"\\" + name).c_str()), &bytes)) << path;
    line << " size " << e.nFileSizeLow << " written " << e.ftLastWriteTime.dwHighDateTime << ":"
         << e.ftLastWriteTime.dwLowDateTime << " contents " << std::hash<std::string>()(bytes);
    out->push_back(line.str());
  }
}

struct Outcome {
  DWORD result = 0;
  LONG cancelState = 0;
  std::vector<std::string> files;
  std::vector<std::string> calls; // what the desktop was asked, without window handles and pointers
};

// Extracts an archive (the fuzz target's input: its option byte, then the archive) as the archive fuzz
// target does, with the archive and the destination below `root`.
Outcome Extract(const std::string &root, const std::string &input) {
  HostEmptyFolder(root);
  const std::string archive = root + "/input.zip", destination = root + "/out";
  EXPECT_TRUE(HostPutFile(archive, input.data() + 1, input.size() - 1));
  HostEmptyFolder(destination);
  const std::wstring archivePath = HostFromLinuxPath(archive);
  const std::wstring destinationPath = HostFromLinuxPath(destination) + L"\\";

  uint8_t options = (uint8_t)input[0];
  DesktopReset();
  HostSetAnsiCodePage(options & 0x20 ? 932 : 1252);
  for (int i = 0; i < 64; i++)
    DesktopQueueDialogAnswer(L"AskOverwrite", DesktopAnswer{options & 1 ? IDYES : IDNO, ""});
  DesktopQueueDialogAnswer(L"AskPassword", DesktopAnswer{PASSWORD_OK, "password"});
  g_cancelState = 0;
  g_newerOnly = 0;
  g_overwriteWithoutAsking = 0;
  g_deleteAfterSetup = 0;
  g_setupCommand[0] = 0;
  g_progressWindow = reinterpret_cast<HWND>(0x1006);
  wcscpy(g_destination, destinationPath.c_str());
  Outcome outcome;
  HostSetWriteRoot(destination);
  g_archiveFile = OpenStream(archivePath.c_str(), L"rb");
  EXPECT_NE(g_archiveFile, nullptr);
  if (g_archiveFile && LocateCentralDirectory())
    outcome.result = ExtractionWorker((LPVOID)archivePath.c_str());
  if (g_archiveFile)
    fclose(g_archiveFile);
  g_archiveFile = nullptr;
  HostSetWriteRoot("");
  outcome.cancelState = g_cancelState;
  for (const DesktopCall &c : DesktopCalls()) {
    std::ostringstream line;
    line << (int)c.kind << " " << HostNarrow(c.caption) << " | " << HostNarrow(c.text) << " | " << c.style
         << " " << c.message << " " << c.wParam;
    outcome.calls.push_back(line.str());
  }
  List(HostFromLinuxPath(destination), "", &outcome.files);
  DesktopReset();
  HostSetAnsiCodePage(1252);
  return outcome;
}

TEST(MemoryFiles, EveryArchiveOfTheFuzzCorpusExtractsAsOnDisk) {
  const fs::path corpus = fs::path(sfxtest::SourceDir()) / "tests/fuzz/corpus/archive";
  if (!fs::is_directory(corpus))
    GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<fs::path> inputs;
  for (const auto &entry : fs::directory_iterator(corpus))
    inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GT(inputs.size(), 100u);

  sfxtest::TempDir dir;
  size_t withFiles = 0;
  for (const fs::path &input : inputs) {
    SCOPED_TRACE(input.filename().string());
    sfxtest::Bytes bytes = sfxtest::ReadFile(input.string());
    if (bytes.size() < 2)
      continue;
    std::string text(bytes.begin(), bytes.end());
    // The same paths on both runs, so that every text shown names the same place.
    Outcome disk = Extract(dir.path(), text);
    HostKeepFilesInMemory(dir.path());
    Outcome memory = Extract(dir.path(), text);
    HostKeepFilesInMemory("");
    EXPECT_EQ(memory.result, disk.result);
    EXPECT_EQ(memory.cancelState, disk.cancelState);
    EXPECT_EQ(memory.files, disk.files);
    EXPECT_EQ(memory.calls, disk.calls);
    withFiles += disk.files.empty() ? 0 : 1;
  }
  // Mutated archives whose directory is not where their end record says are refused whole, and names that
  // differ from their central header's are refused: a good third of the corpus still writes files.
  EXPECT_GT(withFiles, inputs.size() / 3) << "a good part of the corpus extracts something";
}

TEST(MemoryFiles, NothingReachesTheDiskAndNothingStarts) {
  sfxtest::TempDir dir;
  const std::string root = dir.file("memory");
  HostKeepFilesInMemory(root);
  EXPECT_EQ(GetFileAttributesW(HostFromLinuxPath(root).c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY)
      << "the memory folder exists from the start";
  const std::wstring program = HostFromLinuxPath(root + "/setup.sh");
  ASSERT_TRUE(HostPutFile(root + "/setup.sh", "#!/bin/sh\ntouch /tmp/started\n", 29));
  EXPECT_FALSE(fs::exists(root)) << "nothing on disk";

  // On disk a script like this one would run; a memory file is there for this process only.
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW startup = {};
  PROCESS_INFORMATION process = {};
  EXPECT_FALSE(CreateProcessW(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
  std::wstring missing = L"\"" + HostFromLinuxPath(root + "/none.exe") + L"\"";
  EXPECT_FALSE(CreateProcessW(NULL, missing.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  // Going back to the disk forgets what memory held.
  HostKeepFilesInMemory("");
  EXPECT_EQ(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES);
  HostKeepFilesInMemory(root);
  EXPECT_EQ(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES);
  HostKeepFilesInMemory("");
}

#if defined(__SANITIZE_ADDRESS__)
// The archive window must never read past its view: on the platform the view may end at a page boundary.
// A memory file's view is a block of exactly the view's length, so that such a read is reported.
TEST(MemoryFilesDeathTest, AReadPastAViewIsReported) {
  sfxtest::TempDir dir;
  HostKeepFilesInMemory(dir.path());
  std::string bytes(5000, 'v');
  ASSERT_TRUE(HostPutFile(dir.file("v.bin"), bytes.data(), bytes.size()));
  HANDLE file = CreateFileW(HostFromLinuxPath(dir.file("v.bin")).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                            OPEN_EXISTING, 0, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
  ASSERT_NE(mapping, nullptr);
  const volatile BYTE *view = (const volatile BYTE *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[4095], 'v');
  EXPECT_DEATH((void)view[4096], "heap-buffer-overflow");
  UnmapViewOfFile((LPCVOID)view);
  CloseHandle(mapping);
  CloseHandle(file);
  HostKeepFilesInMemory("");
}
#endif

} // namespace
