// The Linux platform layer where its behaviour is the platform's and the stub relies on it: wsprintf,
// the lstr family, Windows paths on Linux, files, folders, streams and mappings (on disk and in the
// memory folder alike), threads, the system's error texts, global memory, and OpenStream's reports
// through the scripted desktop.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "extract/extract.h"
#include "platform/cpu_features.h"
#include "platform/host/desktop.h"
#include "test_support.h"

namespace {

TEST(HostStrings, WsprintfFollowsThePlatform) {
  WCHAR out[2048];
  wsprintfW(out, L"%s|%5s|%-4s|%S", L"wide", L"ab", L"x", "narrow");
  EXPECT_EQ(std::wstring(out), L"wide|   ab|x   |narrow");
  wsprintfW(out, L"%02d, %02d, %04d,  %02d:%02d:%02d", 3, 7, 2024, 9, 5, 0);
  EXPECT_EQ(std::wstring(out), L"03, 07, 2024,  09:05:00");
  wsprintfW(out, L"Unknown error %ld", (long)-5);
  EXPECT_EQ(std::wstring(out), L"Unknown error -5");
  wsprintfW(out, L"%u %x %X %%s %c", 4000000000u, 255u, 255u, L'z');
  EXPECT_EQ(std::wstring(out), L"4000000000 ff FF %s z");
  // The platform writes at most 1024 units with the terminator.
  std::wstring big(1500, L'b');
  EXPECT_EQ(wsprintfW(out, L"%s", big.c_str()), 1023);
  EXPECT_EQ(wcslen(out), 1023u);
  char narrow[64];
  wsprintfA(narrow, "%s-%d", "a", 12);
  EXPECT_STREQ(narrow, "a-12");

  WCHAR small[4];
  lstrcpynW(small, L"abcdef", 4);
  EXPECT_EQ(std::wstring(small), L"abc");
  EXPECT_EQ(lstrcmpiW(L"ABC.INF", L"abc.inf"), 0);
  EXPECT_LT(lstrcmpW(L"a", L"b"), 0);
}

TEST(HostPaths, DriveZIsTheLinuxRoot) {
  EXPECT_EQ(HostToLinuxPath(L"Z:\\tmp\\a b\\c.txt"), "/tmp/a b/c.txt");
  EXPECT_EQ(HostToLinuxPath(L"rel\\x"), "rel/x");
  EXPECT_EQ(HostToLinuxPath(L"C:\\Windows"), "");
  EXPECT_EQ(HostToLinuxPath(L"\\\\server\\share"), "");
  EXPECT_EQ(HostFromLinuxPath("/tmp/x"), L"Z:\\tmp\\x");
  EXPECT_EQ(HostToLinuxPath(L"Z:\\日本"), "/日本");
}

// The file calls keep the same rules on disk and in the memory folder (HostKeepFilesInMemory), which
// the fuzz targets use: each case runs against both.
class HostFiles : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    root = dir.path();
    if (GetParam())
      HostKeepFilesInMemory(root); // the same path, now served from memory: the folder on disk stays empty
  }
  void TearDown() override {
    if (GetParam()) {
      EXPECT_TRUE(std::filesystem::is_empty(root)) << "a memory file reached the disk";
      HostKeepFilesInMemory("");
    }
  }
  std::string file(const std::string &name) const { return root + "/" + name; }
  std::wstring path(const std::string &name) const { return sfxtest::PlatformPath(file(name)); }
  void Put(const std::string &name, const std::string &bytes) const {
    ASSERT_TRUE(HostPutFile(file(name), bytes.data(), bytes.size())) << name;
  }
  std::string Get(const std::string &name) const {
    std::string bytes;
    EXPECT_TRUE(HostGetFile(file(name), &bytes)) << name;
    return bytes;
  }
  sfxtest::TempDir dir;
  std::string root;
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, HostFiles, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Memory" : "Disk";
                         });

TEST_P(HostFiles, SearchAttributesAndErrors) {
  std::wstring base = sfxtest::PlatformPath(root) + L"\\";
  Put("a.txt", "1");
  Put("b.dat", "22");
  ASSERT_TRUE(CreateDirectoryW((base + L"sub").c_str(), NULL));
  EXPECT_FALSE(CreateDirectoryW((base + L"sub").c_str(), NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW((base + L"none\\sub").c_str(), NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  std::set<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((base + L"*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do
    names.insert(data.cFileName);
  while (FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  FindClose(find);
  EXPECT_EQ(names, (std::set<std::wstring>{L".", L"..", L"a.txt", L"b.dat", L"sub"}));
  find = FindFirstFileW((base + L"*.TXT").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(data.cFileName), L"a.txt");
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_FALSE(FindNextFileW(find, &data));
  FindClose(find);
  EXPECT_EQ(FindFirstFileW((base + L"*.none").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW((base + L"none\\*.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  EXPECT_EQ(GetFileAttributesW((base + L"sub").c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((base + L"sub\\..\\.\\a.txt").c_str()), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW((base + L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW((base + L"missing\\x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW((base + L"a.txt\\x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND) << "a file on the way is no folder";
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows"), INVALID_FILE_ATTRIBUTES);
  // A trailing separator names a folder: the stub makes folder trees level by level this way.
  EXPECT_EQ(GetFileAttributesW((base + L"sub\\").c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((base + L"b.dat\\").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(CreateDirectoryW((base + L"b.dat\\").c_str(), NULL));

  std::wstring file = base + L"a.txt";
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(file.c_str()),
            (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_FALSE(DeleteFileW(file.c_str())) << "read-only files cannot be deleted";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(file.c_str()), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW((base + L"sub").c_str())) << "a folder is no file";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RemoveDirectoryW((base + L"b.dat").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryW(base.c_str())) << "not empty";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(RemoveDirectoryW((base + L"sub").c_str()));
  EXPECT_EQ(GetFileAttributesW((base + L"sub").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileW((base + L"b.dat").c_str()));
}

TEST_P(HostFiles, TimesRoundTripThroughHandles) {
  std::wstring name = path("t.bin");
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME when = {0x12345600u, 0x01D00000u}; // some day in 2014
  ASSERT_TRUE(SetFileTime(h, NULL, NULL, &when));
  FILETIME back;
  ASSERT_TRUE(GetFileTime(h, NULL, NULL, &back));
  EXPECT_EQ(back.dwHighDateTime, when.dwHighDateTime);
  EXPECT_EQ(back.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(GetFileSize(h, NULL), 0u);
  CloseHandle(h);
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, NULL, CREATE_NEW, 0, NULL), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(CreateFileW(path("none.bin").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileW(path("none/t.bin").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  // A folder opens only with backup semantics, to read or set its times.
  ASSERT_TRUE(CreateDirectoryW(path("folder").c_str(), NULL));
  EXPECT_EQ(CreateFileW(path("folder").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  h = CreateFileW(path("folder").c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                  NULL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, NULL, NULL, &when));
  CloseHandle(h);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path("fold*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, when.dwHighDateTime);
}

// What the stub does with its output: a stream over a handle (OpenStream), written, sought, its time set
// through the runtime's descriptor, read back; a read-only file cannot be opened for writing (only
// checked where that holds: in memory, or on disk for a user other than root).
TEST_P(HostFiles, StreamsOverHandles) {
  std::wstring name = path("s.bin");
  FILE *out = OpenStream(name.c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(fwrite("0123456789", 1, 10, out), 10u);
  ASSERT_EQ(fseek(out, 14, SEEK_SET), 0);
  ASSERT_EQ(fwrite("xy", 1, 2, out), 2u) << "written past the end: the gap reads as zeros";
  EXPECT_EQ(ftell(out), 16);
  ASSERT_EQ(fflush(out), 0);
  FILETIME when = {0x89ABCD00u, 0x01D40000u};
  EXPECT_TRUE(SetFileTime((HANDLE)_get_osfhandle(_fileno(out)), NULL, NULL, &when));
  EXPECT_EQ(fclose(out), 0);
  EXPECT_EQ(Get("s.bin"), std::string("0123456789\0\0\0\0xy", 16));

  FILE *in = OpenStream(name.c_str(), L"rb");
  ASSERT_NE(in, nullptr);
  HANDLE h = (HANDLE)_get_osfhandle(_fileno(in));
  EXPECT_EQ(GetFileSize(h, NULL), 16u);
  FILETIME back;
  ASSERT_TRUE(GetFileTime(h, NULL, NULL, &back));
  EXPECT_EQ(back.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(back.dwHighDateTime, when.dwHighDateTime);
  char buffer[32];
  ASSERT_EQ(fseek(in, -6, SEEK_END), 0);
  EXPECT_EQ(fread(buffer, 1, sizeof buffer, in), 6u);
  EXPECT_EQ(std::string(buffer, 6), std::string("\0\0\0\0xy", 6));
  EXPECT_EQ(fgetc(in), EOF);
  rewind(in);
  EXPECT_EQ(fgetc(in), '0');
  EXPECT_EQ(fwrite("z", 1, 1, in), 0u) << "a stream opened to read does not write";
  fclose(in);

  // "wb" empties an existing file.
  out = OpenStream(name.c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  fclose(out);
  EXPECT_EQ(Get("s.bin"), "");

  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
  if (GetParam() || geteuid() != 0) {
    EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  }
  HANDLE reader = CreateFileW(name.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "read-only files still read";
  CloseHandle(reader);
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL));
}

// The archive window's mappings: views at the allocation granularity, the platform's refusals, and a
// mapping that outlives its file's handle.
TEST_P(HostFiles, MappingsAndViews) {
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = (char)(i * 7 + i / 251);
  Put("m.bin", bytes);
  Put("empty.bin", "");
  HANDLE file =
      CreateFileW(path("m.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
  ASSERT_NE(mapping, nullptr);
  CloseHandle(file);

  const BYTE *whole = (const BYTE *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::string((const char *)whole, bytes.size()), bytes);
  const BYTE *tail = (const BYTE *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 131072, bytes.size() - 131072);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(std::string((const char *)tail, bytes.size() - 131072), bytes.substr(131072));
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(UnmapViewOfFile(tail));
  EXPECT_FALSE(UnmapViewOfFile(tail)) << "already unmapped";

  struct Refused {
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  };
  for (const Refused &r : {Refused{4096, 100, 1132}, Refused{196608, 0x10000, ERROR_ACCESS_DENIED},
                           Refused{262144, 0, ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(r.offset);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, r.offset, r.bytes), nullptr);
    EXPECT_EQ(GetLastError(), r.error);
  }
  CloseHandle(mapping);

  file = CreateFileW(path("empty.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL), nullptr) << "an empty file";
  EXPECT_EQ(GetLastError(), 1006u);
  CloseHandle(file);
}

TEST(HostKernel, GlobalBlocksAndErrorTexts) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
  BYTE *p = (BYTE *)GlobalLock(block);
  EXPECT_EQ(GlobalHandle(p), block);
  p[7] = 9;
  GlobalUnlock(block);
  HGLOBAL grown = GlobalReAlloc(block, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT);
  BYTE *q = (BYTE *)GlobalLock(grown);
  EXPECT_EQ(q[7], 9);
  EXPECT_EQ(q[4095], 0) << "the new part is zero-filled";
  EXPECT_EQ(GlobalHandle(q), grown);
  GlobalFree(grown);

  WCHAR *text = NULL;
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, NULL,
                           ERROR_ACCESS_DENIED, 0, (LPWSTR)&text, 0, NULL),
            0u);
  EXPECT_EQ(std::wstring(text), L"Access is denied.\r\n");
  LocalFree(text);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, NULL, 99999, 0,
                           (LPWSTR)&text, 0, NULL),
            0u);
}

// Threads: a routine starts as on a thread of its own even where the layer hands it a thread that ran
// another routine before (it keeps them for the next CreateThread), and a handle closed while its
// routine runs does not take the routine's record away.
namespace threads {
std::atomic<int> g_release{0};
std::atomic<pthread_t> g_ranOn{};

DWORD WINAPI LeaveAnError(LPVOID) {
  g_ranOn = pthread_self();
  SetLastError(ERROR_ACCESS_DENIED);
  return 7;
}

DWORD WINAPI ReportTheError(LPVOID sameThread) {
  *static_cast<bool *>(sameThread) = pthread_equal(pthread_self(), g_ranOn.load()) != 0;
  return GetLastError();
}

DWORD WINAPI WaitForRelease(LPVOID) {
  while (!g_release)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 3;
}
} // namespace threads

TEST(HostKernel, ThreadsStartCleanAndOutliveTheirHandles) {
  HANDLE first = CreateThread(NULL, 0, threads::LeaveAnError, NULL, 0, NULL);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(first, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(first);

  bool sameThread = false;
  HANDLE second = CreateThread(NULL, 0, threads::ReportTheError, &sameThread, 0, NULL);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(second, &code));
  EXPECT_EQ(code, (DWORD)ERROR_SUCCESS) << "the last error of a new thread is 0";
  EXPECT_TRUE(sameThread) << "the thread of the first routine ran the second";
  CloseHandle(second);

  HANDLE waiting = CreateThread(NULL, 0, threads::WaitForRelease, NULL, 0, NULL);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(WaitForSingleObject(waiting, 20), (DWORD)WAIT_TIMEOUT);
  ASSERT_TRUE(GetExitCodeThread(waiting, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  HANDLE other = CreateThread(NULL, 0, threads::LeaveAnError, NULL, 0, NULL);
  ASSERT_NE(other, nullptr) << "a routine while another runs gets a thread of its own";
  EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
  CloseHandle(other);
  CloseHandle(waiting); // the routine still runs and still holds its record
  threads::g_release = 1;
  // The routine ends on its own; its thread is then free again and runs the next routine.
  for (int i = 0; i < 3; i++) {
    HANDLE next = CreateThread(NULL, 0, threads::LeaveAnError, NULL, 0, NULL);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(WaitForSingleObject(next, INFINITE), WAIT_OBJECT_0);
    CloseHandle(next);
  }
}

class OpenStreamReports : public ::testing::Test {
protected:
  void SetUp() override { DesktopReset(); }
  sfxtest::TempDir dir;
};

TEST_F(OpenStreamReports, FailuresShowTheSystemTextAndRetryRepeats) {
  std::wstring missing = sfxtest::PlatformPath(dir.file("none.zip"));
  // Retry twice, then Cancel: three attempts, three boxes, no stream and no file created.
  DesktopQueueMessageBoxAnswer(IDRETRY);
  DesktopQueueMessageBoxAnswer(IDRETRY);
  DesktopQueueMessageBoxAnswer(IDCANCEL);
  EXPECT_EQ(OpenStream(missing.c_str(), L"rb"), nullptr);
  ASSERT_EQ(DesktopCalls().size(), 3u);
  for (const DesktopCall &c : DesktopCalls()) {
    EXPECT_EQ(c.caption, L"VAZ-IDA");
    EXPECT_EQ(c.text, L"The system cannot find the file specified.\r\n");
    EXPECT_EQ(c.style, (UINT)(MB_RETRYCANCEL | MB_ICONERROR));
  }
  EXPECT_FALSE(sfxtest::FileExists(dir.file("none.zip")));

  // A file that cannot be written: access denied.
  sfxtest::WriteFile(dir.file("ro.txt"), std::string("old"));
  chmod(dir.file("ro.txt").c_str(), 0444);
  DesktopReset();
  if (geteuid() != 0) {
    EXPECT_EQ(OpenStream(sfxtest::PlatformPath(dir.file("ro.txt")).c_str(), L"wb"), nullptr);
    ASSERT_EQ(DesktopCalls().size(), 1u);
    EXPECT_EQ(DesktopCalls()[0].text, L"Access is denied.\r\n");
  }

  // A folder in the way of the path: path not found.
  DesktopReset();
  EXPECT_EQ(OpenStream(sfxtest::PlatformPath(dir.file("no/dir/f")).c_str(), L"wb"), nullptr);
  ASSERT_EQ(DesktopCalls().size(), 1u);
  EXPECT_EQ(DesktopCalls()[0].text, L"The system cannot find the path specified.\r\n");
}

TEST_F(OpenStreamReports, WritesAndReadsNamesOutsideTheAnsiCodePage) {
  std::wstring path = sfxtest::PlatformPath(dir.path()) + L"\\データ\u0416.bin";
  FILE *out = OpenStream(path.c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  fputs("payload", out);
  fclose(out);
  FILE *in = OpenStream(path.c_str(), L"rb");
  ASSERT_NE(in, nullptr);
  char buffer[16] = {0};
  EXPECT_EQ(fread(buffer, 1, sizeof buffer, in), 7u);
  fclose(in);
  EXPECT_STREQ(buffer, "payload");
  EXPECT_TRUE(DesktopCalls().empty());
  // "wb" truncates an existing file.
  out = OpenStream(path.c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  fclose(out);
  EXPECT_EQ(sfxtest::ReadFile(HostToLinuxPath(path.c_str())).size(), 0u);
}

// The fast paths trust this answer: an extension reported but absent would fault, one missed would cost
// speed. The kernel's own reading of the same CPUID bits is the reference.
TEST(HostCpuFeatures, MatchTheKernelsFlagsAndTheMaskHidesThem) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0)
      continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;)
      flags.insert(w);
    break;
  }
  if (flags.empty())
    GTEST_SKIP() << "no /proc/cpuinfo flags";
  const struct {
    DWORD bit;
    const char *flag;
  } table[] = {{CPU_SSE2, "sse2"},           {CPU_SSSE3, "ssse3"}, {CPU_SSE41, "sse4_1"},
               {CPU_PCLMULQDQ, "pclmulqdq"}, {CPU_AESNI, "aes"},   {CPU_SHA, "sha_ni"}};
  DWORD features = CpuFeatures();
  for (const auto &row : table)
    EXPECT_EQ((features & row.bit) != 0, flags.count(row.flag) != 0) << row.flag;

  g_cpuFeatureMask = CPU_SSE2;
  EXPECT_EQ(CpuFeatures(), features & CPU_SSE2);
  g_cpuFeatureMask = 0;
  EXPECT_EQ(CpuFeatures(), 0u);
  g_cpuFeatureMask = 0xFFFFFFFFu;
  EXPECT_EQ(CpuFeatures(), features);
}

} // namespace
