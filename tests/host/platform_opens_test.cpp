// The Linux platform layer's opens and attribute changes on disk, where it takes the fewest system calls:
// every way of opening a folder to write or create is refused as the platform refuses it, every failure
// keeps its code, and a mode that needs no change stays as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/host/desktop.h"
#include "test_support.h"

namespace {

class HostOpens : public ::testing::Test {
protected:
  std::wstring Path(const char *name) { return sfxtest::PlatformPath(dir_.file(name)); }
  mode_t Mode(const char *name) {
    struct stat st;
    EXPECT_EQ(stat(dir_.file(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  sfxtest::TempDir dir_;
};

TEST_F(HostOpens, FolderRefusesEveryOpenThatWritesOrCreates) {
  ASSERT_TRUE(CreateDirectoryW(Path("folder").c_str(), NULL));
  struct Case {
    DWORD access;
    DWORD disposition;
    DWORD flags;
  };
  const Case cases[] = {
      {GENERIC_WRITE, CREATE_ALWAYS, 0},     {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0},
      {GENERIC_WRITE, CREATE_NEW, 0},        {GENERIC_READ, CREATE_NEW, 0},
      {GENERIC_WRITE, OPEN_ALWAYS, 0},       {GENERIC_READ, OPEN_ALWAYS, 0},
      {GENERIC_WRITE, TRUNCATE_EXISTING, 0}, {GENERIC_WRITE, OPEN_EXISTING, 0},
      {GENERIC_READ, OPEN_EXISTING, 0},      {GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "access " << std::hex << c.access << ", disposition " << c.disposition
                                    << ", flags " << c.flags);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateFileW(Path("folder").c_str(), c.access, 0, NULL, c.disposition, c.flags, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileAttributesW(Path("folder").c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  }
  // With backup semantics a folder opens to set its times, to write as well.
  HANDLE h = CreateFileW(Path("folder").c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, NULL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  CloseHandle(h);
}

TEST_F(HostOpens, FileOpensKeepTheirResultsAndCodes) {
  sfxtest::WriteFile(dir_.file("a.bin"), sfxtest::Bytes(100, 7));
  struct Case {
    const char *name;
    DWORD access;
    DWORD disposition;
    DWORD error; // ERROR_SUCCESS: opens
    long size;   // the file's size afterwards (-1: no file)
  };
  const Case cases[] = {
      {"a.bin", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS, 100},
      {"a.bin", GENERIC_WRITE, OPEN_EXISTING, ERROR_SUCCESS, 100},
      {"a.bin", GENERIC_WRITE, OPEN_ALWAYS, ERROR_SUCCESS, 100},
      {"a.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, ERROR_SUCCESS, 0},
      {"b.bin", GENERIC_WRITE, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, -1},
      {"b.bin", GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, -1},
      {"none/c.bin", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, -1},
      {"a.bin/c.bin", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, -1},
      {"d.bin", GENERIC_WRITE, CREATE_NEW, ERROR_SUCCESS, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", disposition " << c.disposition);
    SetLastError(0xDEAD);
    HANDLE h = CreateFileW(Path(c.name).c_str(), c.access, 0, NULL, c.disposition, 0, NULL);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.error == ERROR_SUCCESS);
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    struct stat st;
    EXPECT_EQ(stat(dir_.file(c.name).c_str(), &st) == 0 ? (long)st.st_size : -1L, c.size);
  }
}

TEST_F(HostOpens, AttributesChangeTheModeOnlyWhereTheyMust) {
  sfxtest::WriteFile(dir_.file("a.txt"), sfxtest::Bytes(3, 1));
  ASSERT_EQ(chmod(dir_.file("a.txt").c_str(), 0640), 0);
  struct Step {
    DWORD attributes;
    mode_t mode;
    DWORD read; // what GetFileAttributesW reads back
  };
  const Step steps[] = {
      {FILE_ATTRIBUTE_NORMAL, 0640, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_ARCHIVE, 0640, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_READONLY, 0440, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0440,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN, 0640, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_NORMAL, 0640, FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "attributes " << std::hex << s.attributes);
    ASSERT_TRUE(SetFileAttributesW(Path("a.txt").c_str(), s.attributes));
    EXPECT_EQ(Mode("a.txt"), s.mode);
    EXPECT_EQ(GetFileAttributesW(Path("a.txt").c_str()), s.read);
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(SetFileAttributesW(Path("none.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

} // namespace
