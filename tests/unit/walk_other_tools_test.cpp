// What archives from other tools carry, through the reader on Linux and under Wine: the Unicode path
// field beside a name in a DOS code page, UTF-8 names by their flag, the NTFS times in the central header
// and the extended timestamp, a DOS date of 0, a local name that differs from the central one, and end
// records that name another disk, a directory that is not there or an encrypted one, or stand far from
// the file's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "archive/reader.h"
#include "decompress/decompress.h"
#include "extract/extract.h"
#include "startup/startup.h"
#include "test_support.h"
#include "walk_zip.h"

#ifndef _WIN32
#include "platform/host/desktop.h"
#endif

namespace fs = std::filesystem;
using namespace walktest;

namespace {

const uint64_t UNIX_EPOCH_TICKS = 116444736000000000ULL;

uint64_t Ticks(const FILETIME &t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }

std::wstring W(const std::string &utf8) { return sfxtest::Widen(utf8); }

ZipEntry Entry(const std::string &name, const Bytes &localExtra = {}, const Bytes &centralExtra = {}) {
  ZipEntry e;
  e.name = name;
  e.data = {'x'};
  e.localExtra = localExtra;
  e.centralExtra = centralExtra;
  return e;
}

struct Read {
  std::wstring name;
  uint64_t modified;
  DWORD nameMismatch, unsupportedEncryption;
};

struct Walked {
  ULONGLONG directory = 0;
  ULONGLONG pairedFrom = 0; // g_centralDirOffset after the end-record search
  std::vector<Read> entries;
};

// The end-record search, then every entry as the worker steps from one to the next.
Walked Walk(const Bytes &zip) {
  Walked w;
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("z.zip"), zip);
  BuildCrcTable();
  g_archiveFile = fopen(temp.file("z.zip").c_str(), "rb");
  if (!g_archiveFile) {
    ADD_FAILURE() << "cannot open the archive";
    return w;
  }
  w.directory = LocateCentralDirectory();
  w.pairedFrom = g_centralDirOffset;
  static BYTE window[SCAN_WINDOW_SIZE];
  static EntryHeader entry;
  while (w.directory && ReadNextEntry(&entry, window)) {
    w.entries.push_back({entry.name, Ticks(entry.modified), entry.nameMismatch, entry.unsupportedEncryption});
    _fseeki64(g_archiveFile, _ftelli64(g_archiveFile) + (long long)entry.compressedSize, SEEK_SET);
  }
  fclose(g_archiveFile);
  g_archiveFile = NULL;
  return w;
}

std::vector<std::wstring> Names(const Walked &w) {
  std::vector<std::wstring> names;
  for (const Read &r : w.entries)
    names.push_back(r.name);
  return names;
}

void PutAt(Bytes &b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++)
    b[at + i] = (uint8_t)(v >> (8 * i));
}

uint64_t GetAt(const Bytes &b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes; i-- > 0;)
    v = v << 8 | b[at + i];
  return v;
}

UINT AnsiCodePages(std::vector<UINT> *pages) {
#ifdef _WIN32
  pages->push_back(GetACP());
#else
  pages->assign({1252, 932});
#endif
  return (UINT)pages->size();
}

void UseCodePage(UINT page) {
#ifndef _WIN32
  HostSetAnsiCodePage(page);
#else
  (void)page;
#endif
}

// ---- names ----

TEST(WalkOtherTools, UnicodePathFieldAndUtf8FlagNameTheEntry) {
  // "Ölfässer.txt" in code page 437 and "你好.txt" in code page 936, as WinZip and 7-Zip store them beside
  // the field; neither reads right in the ANSI code page of the machine that extracts them.
  const std::string oelfaesser437 = "\x99lf\x84sser.txt", nihao936 = "\xC4\xE3\xBA\xC3.txt";
  struct Case {
    ZipEntry entry;
    const char *expected1252, *expected932;
  } cases[] = {
      {Entry(oelfaesser437, UnicodePathExtra(oelfaesser437, "Ölfässer.txt")), "Ölfässer.txt", "Ölfässer.txt"},
      {Entry(nihao936, {}, UnicodePathExtra(nihao936, "你好.txt")), "你好.txt", "你好.txt"},
      {Entry(nihao936, UnicodePathExtra(nihao936, "你好.txt"), UnicodePathExtra(nihao936, "你好.txt")),
       "你好.txt", "你好.txt"},
      // A field written for another name (the name was changed by a tool that kept the field), of
      // another version, or not UTF-8, says nothing.
      {Entry("renamed.txt", UnicodePathExtra("original.txt", "original.txt")), "renamed.txt", "renamed.txt"},
      {Entry("v2.txt", UnicodePathExtra("v2.txt", "other.txt", 2)), "v2.txt", "v2.txt"},
      {Entry("bad.txt", UnicodePathExtra("bad.txt", "\xFF\xFE.txt")), "bad.txt", "bad.txt"},
      // The field's name goes through the same replacement of reserved characters.
      {Entry("ab.txt", UnicodePathExtra("ab.txt", "a:b.txt")), "a_b.txt", "a_b.txt"},
  };
  std::vector<ZipEntry> entries;
  for (const Case &c : cases)
    entries.push_back(c.entry);
  // A name flagged UTF-8 is UTF-8 when its bytes are, even a single two-byte sequence whose first byte
  // could start a double-byte character in the ANSI code page; bytes that are not UTF-8 are ANSI.
  ZipEntry flagged = Entry("\xC3\xA9.txt"), notUtf8 = Entry("\xC3(.txt");
  flagged.flags = notUtf8.flags = 0x800;
  entries.push_back(flagged);
  entries.push_back(notUtf8);
  Bytes zip = BuildZip(entries);
  std::vector<UINT> pages;
  AnsiCodePages(&pages);
  for (UINT page : pages) {
    if (page != 1252 && page != 932)
      GTEST_SKIP() << "ANSI code page " << page;
    SCOPED_TRACE(page);
    UseCodePage(page);
    Walked w = Walk(zip);
    std::vector<std::wstring> expected;
    for (const Case &c : cases)
      expected.push_back(W(page == 932 ? c.expected932 : c.expected1252));
    expected.push_back(L"\u00E9.txt");
    expected.push_back(page == 932 ? L"\uFF83(.txt" : L"\u00C3(.txt");
    EXPECT_EQ(Names(w), expected);
  }
  UseCodePage(1252);
}

// The name is the central header's, the one every listing shows. Paired by the local header's offset,
// a differing local name is simply not used; paired by order alone, which of the two is meant cannot be
// told, and the entry is marked for refusal.
TEST(WalkOtherTools, CentralNameIsTheEntrysName) {
  ZipEntry shown = Entry("hidden.exe"), byOrder = Entry("other.exe"), same = Entry("same.txt");
  shown.centralName = "listed.txt";
  byOrder.centralName = "listed-too.txt";
  Bytes zip = BuildZip({shown, byOrder, same, Entry("last.txt")});
  // The second and third central headers name offsets where no local header stands.
  std::vector<size_t> centrals;
  for (size_t i = FirstSignature(zip, 1, 2); i + 4 <= zip.size(); i++)
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2)
      centrals.push_back(i);
  ASSERT_EQ(centrals.size(), 4u);
  PutAt(zip, centrals[1] + 42, 7, 4);
  PutAt(zip, centrals[2] + 42, 9, 4);
  Walked w = Walk(zip);
  ASSERT_EQ(w.entries.size(), 4u);
  EXPECT_EQ(Names(w),
            (std::vector<std::wstring>{L"listed.txt", L"listed-too.txt", L"same.txt", L"last.txt"}));
  EXPECT_EQ(w.entries[0].nameMismatch, 0u);
  EXPECT_EQ(w.entries[1].nameMismatch, 1u);
  EXPECT_EQ(w.entries[2].nameMismatch, 0u);
  EXPECT_EQ(w.entries[3].nameMismatch, 0u);
}

// ---- times ----

TEST(WalkOtherTools, TimesFromNtfsFieldsExtendedTimestampsOrTheDosTime) {
  const uint64_t ntfs = 132000000000000000ULL + 1234567;
  const uint32_t unixTime = 1600000000;
  const uint64_t unixTicks = (uint64_t)unixTime * 10000000ULL + UNIX_EPOCH_TICKS;
  const uint32_t after2038 = 0x90000000u; // unsigned, as 7-Zip and Go read it: 2046-07
  ZipEntry dateZero = Entry("date0.txt");
  dateZero.dosDate = 0;
  dateZero.dosTime = 0;
  std::vector<ZipEntry> entries = {
      Entry("dos.txt"),
      Entry("ntfs-local.txt", NtfsTimeExtra(ntfs)),
      Entry("ntfs-central.txt", {}, NtfsTimeExtra(ntfs)), // 7-Zip, WinRAR, WinZip
      Entry("unix-local.txt", UnixTimeExtra(unixTime)),   // Info-ZIP, macOS, Go, Java
      Entry("unix-central.txt", {}, UnixTimeExtra(unixTime)),
      Entry("ntfs-over-unix.txt", UnixTimeExtra(unixTime), NtfsTimeExtra(ntfs)),
      Entry("after-2038.txt", UnixTimeExtra(after2038)),
      dateZero,
  };
  Walked w = Walk(BuildZip(entries));
  ASSERT_EQ(w.entries.size(), entries.size());
  FILETIME local, utc;
  ASSERT_TRUE(DosDateTimeToFileTime(entries[0].dosDate, entries[0].dosTime, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  const uint64_t expected[] = {
      Ticks(utc),
      ntfs,
      ntfs,
      unixTicks,
      unixTicks,
      ntfs,
      (uint64_t)after2038 * 10000000ULL + UNIX_EPOCH_TICKS,
      0, // no time: the file keeps the one it was written at
  };
  for (size_t i = 0; i < entries.size(); i++)
    EXPECT_EQ(w.entries[i].modified, expected[i]) << entries[i].name;
}

// ---- end records ----

std::vector<ZipEntry> ThreeEntries() { return {Entry("one.txt"), Entry("two.txt"), Entry("three.txt")}; }

TEST(WalkOtherTools, DirectoryMustStandWhereTheEndRecordSays) {
  ZipLayout zip64;
  zip64.zip64End = true;
  ZipLayout zip64Marked = zip64;
  zip64Marked.markEndRecord = true;
  struct Case {
    const char *what;
    ZipLayout layout;
    std::function<void(Bytes &)> patch;
    bool refused;
  } cases[] = {
      {"sound", ZipLayout(), nullptr, false},
      {"this disk is the second", ZipLayout(), [](Bytes &b) { PutAt(b, FindSignature(b, 5, 6) + 4, 1, 2); },
       true},
      {"the directory on the second disk", ZipLayout(),
       [](Bytes &b) { PutAt(b, FindSignature(b, 5, 6) + 6, 1, 2); }, true},
      {"directory offset past the end", ZipLayout(),
       [](Bytes &b) { PutAt(b, FindSignature(b, 5, 6) + 16, 0x7FFFFF00, 4); }, true},
      // The record's place tells how far the directory moved, as for bytes joined in front.
      {"directory offset moved, its size right", ZipLayout(),
       [](Bytes &b) { PutAt(b, FindSignature(b, 5, 6) + 16, 5, 4); }, false},
      {"directory offset into the data, its size wrong", ZipLayout(),
       [](Bytes &b) {
         PutAt(b, FindSignature(b, 5, 6) + 12, 10, 4);
         PutAt(b, FindSignature(b, 5, 6) + 16, 5, 4);
       },
       true},
      {"Zip64 locator with a wrong signature, the end record needs it", zip64Marked,
       [](Bytes &b) { b[FindSignature(b, 6, 7) + 3] = 8; }, true},
      {"Zip64 locator with a wrong signature, the end record holds its values", zip64,
       [](Bytes &b) { b[FindSignature(b, 6, 7) + 3] = 8; }, false},
      {"appended bytes far behind the end record", ZipLayout(),
       [](Bytes &b) { b.insert(b.end(), 2500000, 'j'); }, false},
      {"end record with a comment of 60000 bytes", ZipLayout(),
       [](Bytes &b) {
         size_t end = FindSignature(b, 5, 6);
         PutAt(b, end + 20, 60000, 2);
         b.insert(b.end(), 60000, 'k');
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes zip = BuildZip(ThreeEntries(), "", {}, c.layout);
    if (c.patch)
      c.patch(zip);
    Walked w = Walk(zip);
    if (c.refused) {
      EXPECT_EQ(w.directory, 0u);
      continue;
    }
    EXPECT_EQ(w.directory, FirstSignature(zip, 1, 2));
    EXPECT_EQ(Names(w), (std::vector<std::wstring>{L"one.txt", L"two.txt", L"three.txt"}));
  }
  // Nothing that holds a record, past several of the search's blocks.
  EXPECT_EQ(Walk(Bytes(3 << 20, 'j')).directory, 0u);
}

// PKWARE's encrypted central directory (the second version of the Zip64 end record): nothing to pair
// with, so the entries are walked by their local headers, each marked as a cipher this program lacks.
TEST(WalkOtherTools, EncryptedDirectoryLeavesTheLocalHeadersMarked) {
  ZipLayout layout;
  layout.zip64End = true;
  layout.markEndRecord = true;
  Bytes zip = BuildZip(ThreeEntries(), "", {}, layout);
  size_t record = FindSignature(zip, 6, 6);
  uint64_t directory = GetAt(zip, record + 48, 8), size = GetAt(zip, record + 40, 8);
  for (uint64_t i = 0; i < size; i++)
    zip[directory + i] = (uint8_t)(0xA5 ^ i);
  PutAt(zip, record + 4, 44 + 28, 8);
  PutAt(zip, record + 14, 62, 2);
  zip.insert(zip.begin() + (long)record + 56, 28, 0);
  for (size_t i = 0; i + 4 <= directory; i++)
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4)
      PutAt(zip, i + 6, 0x2041, 2);
  Walked w = Walk(zip);
  EXPECT_EQ(w.directory, directory);
  EXPECT_EQ(w.pairedFrom, 0u);
  EXPECT_EQ(Names(w), (std::vector<std::wstring>{L"one.txt", L"two.txt", L"three.txt"}));
  for (const Read &r : w.entries)
    EXPECT_EQ(r.unsupportedEncryption, 1u) << r.name;
  // The same directory without the record's word for it is simply not there.
  PutAt(zip, record + 14, 45, 2);
  EXPECT_EQ(Walk(zip).directory, 0u);
}

} // namespace
