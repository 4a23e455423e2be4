// Zip64 archives and 64-bit offsets through the reader and the worker, on Linux and under Wine: the Zip64
// end record and its locator (found where the locator says, or in front of it when bytes were joined in
// front), damaged records and several disks refused, Zip64 extra fields in local and central headers
// (only the fields that hold -1), data descriptors with 64-bit sizes, and a sparse archive whose entries
// lie beyond 4 GiB, one stored and one inflated across several views of the mapped window.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "archive/reader.h"
#include "archive/window.h"
#include "decompress/decompress.h"
#include "extract/extract.h"
#include "extract/questions.h"
#include "extract/worker.h"
#include "startup/startup.h"
#include "test_support.h"
#include "walk_state.h"
#include "walk_zip.h"

#ifndef _WIN32
#include "platform/host/desktop.h"
#endif

namespace fs = std::filesystem;
using namespace walktest;

namespace {

uint32_t U32At(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
void PutU32At(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b[at + i] = (uint8_t)(v >> (8 * i));
}

ZipEntry Stored(const std::string &name, const std::string &text) {
  ZipEntry e;
  e.name = name;
  e.data = Bytes(text.begin(), text.end());
  return e;
}

struct ReadEntry {
  std::string name;
  uint64_t compressedSize, uncompressedSize, centralOffset;
  DWORD attributes;
};

struct ReadResult {
  ULONGLONG directory = 0;
  ULONGLONG bias = 0;
  std::vector<ReadEntry> entries;
};

// The reader alone over an archive: the end record search, then every entry as the worker would step.
ReadResult ReadArchive(const std::string &path) {
  ReadResult r;
  g_archiveFile = fopen(path.c_str(), "rb");
  if (!g_archiveFile) {
    ADD_FAILURE() << "cannot open " << path;
    return r;
  }
  r.directory = LocateCentralDirectory();
  r.bias = g_archiveBias;
  static BYTE window[SCAN_WINDOW_SIZE];
  static EntryHeader entry;
  while (r.directory && ReadNextEntry(&entry, window)) {
    std::string name;
    for (const WCHAR *p = entry.name; *p; p++)
      name += (char)*p;
    r.entries.push_back({name, entry.compressedSize, entry.uncompressedSize,
                         g_centralHeader.localHeaderOffset, entry.attributes});
    _fseeki64(g_archiveFile, _ftelli64(g_archiveFile) + (long long)entry.compressedSize, SEEK_SET);
  }
  fclose(g_archiveFile);
  g_archiveFile = NULL;
  return r;
}

// Offsets of the local headers in a built archive, in order.
std::vector<uint64_t> LocalOffsets(const Bytes &zip) {
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i + 4 <= zip.size(); i++)
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4)
      offsets.push_back(i);
  return offsets;
}

struct RecordCase {
  const char *what;
  std::vector<ZipEntry> entries;
  ZipLayout layout;
  Bytes prefix;
  std::function<void(Bytes &)> patch; // applied to the built archive
  bool refused;                       // LocateCentralDirectory finds nothing it can read
  bool classicValues;                 // the end record's own values are taken (a damaged Zip64 record)
};

std::vector<ZipEntry> Zip64Entries(bool local, bool sizes, bool offset, bool descriptor = false) {
  std::vector<ZipEntry> entries = {Stored("one.txt", std::string(3000, '1')), Stored("sub/two.txt", "two"),
                                   Stored("three.txt", std::string(70000, '3'))};
  entries[1].externalAttributes = 0x21; // read-only: shows the central header was paired
  for (ZipEntry &e : entries) {
    e.zip64Local = local;
    e.zip64CentralSizes = sizes;
    e.zip64CentralOffset = offset;
    e.dataDescriptor = descriptor;
  }
  return entries;
}

ZipLayout Zip64End(bool marked) {
  ZipLayout layout;
  layout.zip64End = true;
  layout.markEndRecord = marked;
  return layout;
}

TEST(WalkZip64, EndRecordsAndExtraFields) {
  ZipLayout joined = Zip64End(true);
  joined.prefixInOffsets = false;
  // The locator points short of the record, which stands in front of it: found there.
  ZipLayout misplaced = Zip64End(true);
  misplaced.locatorShift = -7;
  // Neither where the locator points nor in front of it.
  auto damage = [](Bytes &b) { b[FindSignature(b, 6, 6) + 3] = 0x16; };
  ZipLayout twoDisks = Zip64End(true);
  twoDisks.locatorDisks = 2;
  const RecordCase cases[] = {
      {"Zip64 everywhere, the end record marked",
       Zip64Entries(true, true, true),
       Zip64End(true),
       {},
       nullptr,
       false,
       false},
      {"only the offsets in the central Zip64 fields",
       Zip64Entries(false, false, true),
       Zip64End(true),
       {},
       nullptr,
       false,
       false},
      {"only the sizes in the central Zip64 fields",
       Zip64Entries(false, true, false),
       Zip64End(false),
       {},
       nullptr,
       false,
       false},
      {"data descriptors with 64-bit sizes",
       Zip64Entries(true, true, true, true),
       Zip64End(true),
       {},
       nullptr,
       false,
       false},
      {"Zip64 end record with the end record's own values",
       Zip64Entries(false, false, false),
       Zip64End(false),
       {},
       nullptr,
       false,
       false},
      {"bytes joined in front, offsets not moved: the record in front of its locator",
       Zip64Entries(true, true, true), joined, Bytes(5000, 0x90), nullptr, false, false},
      {"local sizes marked without a Zip64 field: the central header's sizes",
       Zip64Entries(false, true, true),
       Zip64End(true),
       {},
       [](Bytes &b) {
         for (uint64_t at : LocalOffsets(b)) {
           PutU32At(b, (size_t)at + 18, 0xFFFFFFFF);
           PutU32At(b, (size_t)at + 22, 0xFFFFFFFF);
         }
       },
       false,
       false},
      {"locator pointing short of the record in front of it",
       Zip64Entries(true, true, true),
       misplaced,
       {},
       nullptr,
       false,
       false},
      {"damaged Zip64 record, the end record needs it",
       Zip64Entries(true, true, true),
       Zip64End(true),
       {},
       damage,
       true,
       false},
      {"damaged Zip64 record, the end record holds its values",
       Zip64Entries(false, false, false),
       Zip64End(false),
       {},
       damage,
       false,
       true},
      {"Zip64 record on another disk",
       Zip64Entries(true, true, true),
       Zip64End(true),
       {},
       [](Bytes &b) { PutU32At(b, FindSignature(b, 6, 6) + 16, 1); },
       true,
       false},
      {"locator counting two disks", Zip64Entries(true, true, true), twoDisks, {}, nullptr, true, false},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes zip = BuildZip(c.entries, "", c.prefix, c.layout);
    if (c.patch)
      c.patch(zip);
    sfxtest::TempDir temp;
    sfxtest::WriteFile(temp.file("z.zip"), zip);
    ReadResult r = ReadArchive(temp.file("z.zip"));
    if (c.refused) {
      EXPECT_EQ(r.directory, 0u);
      continue;
    }
    size_t end = FindSignature(zip, 5, 6);
    uint64_t directory = U32At(zip, end + 16);
    if (!c.classicValues && c.layout.zip64End)
      directory = U32At(zip, FindSignature(zip, 6, 6) + 48);
    // Where the directory stands: its stored offset moved by the bytes joined in front.
    EXPECT_EQ(r.bias, c.layout.prefixInOffsets ? 0u : c.prefix.size());
    EXPECT_EQ(r.directory, directory + r.bias);
    std::vector<uint64_t> locals = LocalOffsets(zip);
    ASSERT_EQ(r.entries.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); i++) {
      EXPECT_EQ(r.entries[i].name, c.entries[i].name) << i;
      EXPECT_EQ(r.entries[i].compressedSize, c.entries[i].data.size()) << i;
      EXPECT_EQ(r.entries[i].uncompressedSize, c.entries[i].data.size()) << i;
      EXPECT_EQ(r.entries[i].centralOffset + r.bias, locals[i]) << i;
      EXPECT_EQ(r.entries[i].attributes, c.entries[i].externalAttributes & 0xF7) << i;
    }
  }
}

// ---- beyond 4 GiB ----

const uint64_t GAP = 0x110000000ull + 12345; // the skipped entry's data: 4.25 GiB of nothing

struct SparseEntry {
  std::string name;
  uint16_t method;
  Bytes data;   // as it comes out
  Bytes stored; // as it is stored
  uint64_t offset = 0;
};

HeaderFields Zip64Header(const std::string &name, uint16_t flags, uint16_t method, uint32_t crc) {
  HeaderFields h;
  h.version = 45;
  h.flags = flags;
  h.method = method;
  h.dosTime = 0x6000;
  h.dosDate = 0x5021;
  h.crc = crc;
  h.name = name;
  return h;
}

// A local header whose sizes are in its Zip64 field, as the format asks of an entry over 4 GiB.
void PutZip64LocalHeader(Bytes &out, const std::string &name, uint16_t flags, uint16_t method, uint32_t crc,
                         uint64_t compressed, uint64_t uncompressed) {
  HeaderFields h = Zip64Header(name, flags, method, crc);
  h.compressedSize = h.uncompressedSize = 0xFFFFFFFF;
  h.extra = Zip64Extra({uncompressed, compressed});
  PutLocalHeader(out, h);
}

// A central header with a Zip64 field for what does not fit 32 bits: both sizes, the offset.
void PutZip64CentralHeader(Bytes &out, const std::string &name, uint16_t flags, uint16_t method, uint32_t crc,
                           uint64_t compressed, uint64_t uncompressed, uint64_t offset) {
  HeaderFields h = Zip64Header(name, flags, method, crc);
  h.versionMadeBy = 45;
  std::vector<uint64_t> values;
  bool bigSizes = compressed >= 0xFFFFFFFF || uncompressed >= 0xFFFFFFFF;
  if (bigSizes) {
    values.push_back(uncompressed);
    values.push_back(compressed);
  }
  bool bigOffset = offset >= 0xFFFFFFFF;
  if (bigOffset)
    values.push_back(offset);
  h.compressedSize = bigSizes ? 0xFFFFFFFF : (uint32_t)compressed;
  h.uncompressedSize = bigSizes ? 0xFFFFFFFF : (uint32_t)uncompressed;
  h.localHeaderOffset = bigOffset ? 0xFFFFFFFF : (uint32_t)offset;
  h.extra = values.empty() ? Bytes() : Zip64Extra(values);
  PutCentralHeader(out, h);
}

// Writes the sparse archive: an encrypted entry whose 4.25 GiB of data are a hole (the walk skips it,
// as no password is given), then the entries behind it, the central directory and the Zip64 records.
void WriteSparseArchive(const std::string &path, std::vector<SparseEntry> &entries) {
  const std::string skipped = "skipped.bin";
  Bytes head;
  PutZip64LocalHeader(head, skipped, 1, 0, 0x12345678, GAP, GAP - 12);
  Bytes tail, central;
  uint64_t at = head.size() + GAP;
  for (SparseEntry &e : entries) {
    e.offset = at + tail.size();
    PutZip64LocalHeader(tail, e.name, 0, e.method, Crc32(e.data), e.stored.size(), e.data.size());
    tail.insert(tail.end(), e.stored.begin(), e.stored.end());
  }
  PutZip64CentralHeader(central, skipped, 1, 0, 0x12345678, GAP, GAP - 12, 0);
  for (const SparseEntry &e : entries)
    PutZip64CentralHeader(central, e.name, 0, e.method, Crc32(e.data), e.stored.size(), e.data.size(),
                          e.offset);
  uint64_t directory = at + tail.size();
  tail.insert(tail.end(), central.begin(), central.end());
  PutZip64EndRecords(tail, entries.size() + 1, central.size(), directory, at + tail.size());
  PutEndRecord(tail, 0, 0, 0, true);

  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(head.data(), 1, head.size(), f), head.size());
  // Seeking past the end and writing leaves a hole: the file takes no room for the gap.
  ASSERT_EQ(_fseeki64(f, (long long)at, SEEK_SET), 0);
  ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), f), tail.size());
  ASSERT_EQ(fclose(f), 0);
}

TEST(WalkZip64, EntriesBeyond4GiB) {
  std::vector<SparseEntry> entries(3);
  entries[0].name = "stored.txt";
  entries[0].method = 0;
  entries[0].data = sfxtest::Bytes(100000, 's');
  entries[0].stored = entries[0].data;
  // Inflated across several views of the mapped window (each of ten 64 KiB granules).
  entries[1].name = "sub/inflated.bin";
  entries[1].method = 8;
  entries[1].data.resize(1700000);
  uint32_t x = 99;
  for (uint8_t &b : entries[1].data)
    b = (uint8_t)((x = x * 1664525u + 1013904223u) >> 24);
  entries[1].stored = DeflateFixedLiterals(entries[1].data);
  entries[2].name = "last.txt";
  entries[2].method = 0;
  entries[2].data = {'e', 'n', 'd'};
  entries[2].stored = entries[2].data;

  sfxtest::TempDir temp;
  std::string archive = temp.file("big.zip");
  WriteSparseArchive(archive, entries);
  if (HasFatalFailure())
    return;
  ASSERT_GT(entries[0].offset, 0x100000000ull);

  // The reader: the Zip64 directory beyond 4 GiB, and every entry paired by its 64-bit offset.
  ReadResult r = ReadArchive(archive);
  ASSERT_NE(r.directory, 0u);
  EXPECT_GT(r.directory, 0x100000000ull);
  ASSERT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[0].compressedSize, GAP);
  for (size_t i = 0; i < entries.size(); i++) {
    EXPECT_EQ(r.entries[i + 1].name, entries[i].name);
    EXPECT_EQ(r.entries[i + 1].centralOffset, entries[i].offset);
    EXPECT_EQ(r.entries[i + 1].compressedSize, entries[i].stored.size());
  }

  // The worker: the skipped entry's 4.25 GiB are stepped over, the rest written and verified.
  fs::path dest = fs::path(temp.path()) / "dest";
  fs::create_directories(dest);
  ResetWalkState();
#ifndef _WIN32
  DesktopReset();
  static int progress;
  g_progressWindow = reinterpret_cast<HWND>(&progress);
#endif
  std::wstring destination = sfxtest::PlatformPath(dest.string()) + L"\\";
  wcscpy(g_destination, destination.c_str());
  g_archiveFile = fopen(archive.c_str(), "rb");
  ASSERT_NE(g_archiveFile, nullptr);
  ASSERT_EQ(LocateCentralDirectory(), r.directory);
  std::wstring archivePath = sfxtest::PlatformPath(archive);
  DWORD result = ExtractionWorker((LPVOID)archivePath.c_str());
  fclose(g_archiveFile);
  g_archiveFile = NULL;
  g_progressWindow = NULL;
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(g_cancelState, 0);
  EXPECT_FALSE(fs::exists(dest / "skipped.bin"));
  for (const SparseEntry &e : entries)
    EXPECT_EQ(sfxtest::ReadFile((dest / e.name).string()), e.data) << e.name;
#ifndef _WIN32
  // The progress bar follows the archive stream beyond 4 GiB (positions in 1024-byte units).
  EXPECT_GT(DesktopProgressCount(), 0);
  EXPECT_GE((uint64_t)DesktopLastProgress(), entries[2].offset / 1024);
  for (const DesktopCall &call : DesktopCalls())
    EXPECT_NE(call.kind, DesktopKind::MessageBox) << HostNarrow(call.text);
#endif
}

} // namespace
