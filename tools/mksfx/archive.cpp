// The payload archive: its end record (with the Zip64 end record and locator, when it has them) and
// central directory are checked, and the offsets they hold are rebased so that they count from the start
// of the self-extracting file: the central headers' local header offsets (in their Zip64 extra fields
// where those hold them), the directory's offset, and the locator's offset of the Zip64 end record. Every
// record keeps its form. Everything in front of the central directory (the entries) is copied unchanged;
// only the tail from the central directory to the end of the archive is rewritten.
#include "mksfx.h"

#include <algorithm>

namespace mksfx {

enum {
  END_RECORD_SIZE = 22,
  MAX_COMMENT = 65535,
  CENTRAL_HEADER_SIZE = 46,
  ZIP64_LOCATOR_SIZE = 20,
  ZIP64_END_SIZE = 56,
  EXTRA_ZIP64 = 0x0001,
};

// Windows starts no executable of 4 GiB or more.
const uint64_t MAX_OUTPUT_SIZE = 0xFFFFFFFFull;
const uint32_t MARK_32 = 0xFFFFFFFF;
const uint32_t MARK_16 = 0xFFFF;

static uint32_t U16(const uint8_t *p) { return p[0] | (p[1] << 8); }
static uint32_t U32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
static uint64_t U64(const uint8_t *p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }
static void PutU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
static void PutU64(uint8_t *p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
// Signatures are compared byte by byte: "PK" then the two bytes that tell the record.
static bool IsSignature(const uint8_t *p, uint8_t third, uint8_t fourth) {
  return p[0] == 0x50 && p[1] == 0x4B && p[2] == third && p[3] == fourth;
}

// The directory as the end records describe it.
struct Directory {
  uint64_t offset = 0, size = 0, entries = 0;
  bool zip64 = false;
  uint64_t zip64End = 0; // offset of the Zip64 end record, when there is one
};

// The Zip64 end record that the locator in front of the end record names: it must lie between the
// central directory and the locator, on the one disk, with counts that agree.
static Directory ReadZip64Directory(InputFile &archive, uint64_t locatorAt, const std::string &what) {
  uint8_t locator[ZIP64_LOCATOR_SIZE];
  archive.ReadAt(locatorAt, locator, sizeof locator);
  if (U32(locator + 4) != 0 || U32(locator + 16) > 1)
    Fail(what + ": spans several disks; the stub reads only single-disk archives");
  Directory d;
  d.zip64 = true;
  d.zip64End = U64(locator + 8);
  if (d.zip64End > locatorAt || locatorAt - d.zip64End < ZIP64_END_SIZE)
    Fail(what + ": damaged Zip64 end record (its locator points at offset " + std::to_string(d.zip64End) +
         ", the locator is at " + std::to_string(locatorAt) + ")");
  uint8_t record[ZIP64_END_SIZE];
  archive.ReadAt(d.zip64End, record, sizeof record);
  uint64_t rest = U64(record + 4);
  if (!IsSignature(record, 0x06, 0x06) || rest < ZIP64_END_SIZE - 12 || rest > locatorAt - d.zip64End - 12)
    Fail(what + ": damaged Zip64 end record (at offset " + std::to_string(d.zip64End) + ")");
  if (U32(record + 16) != 0 || U32(record + 20) != 0 || U64(record + 24) != U64(record + 32))
    Fail(what + ": spans several disks; the stub reads only single-disk archives");
  d.entries = U64(record + 32);
  d.size = U64(record + 40);
  d.offset = U64(record + 48);
  return d;
}

// Where a central header's Zip64 extra field holds the local header offset and the start disk: the field
// holds, in this order, the uncompressed size, the compressed size, the offset (64 bits each) and the disk
// (32 bits), each only when the header's own field holds -1. nullptr for what it does not hold.
struct Zip64Places {
  uint8_t *offset = nullptr;
  uint8_t *disk = nullptr;
};
static Zip64Places FindZip64Places(uint8_t *header, size_t available) {
  Zip64Places places;
  size_t nameLength = U16(header + 28), extraLength = U16(header + 30);
  if (CENTRAL_HEADER_SIZE + nameLength + extraLength > available)
    return places;
  uint8_t *extra = header + CENTRAL_HEADER_SIZE + nameLength;
  for (size_t at = 0; at + 4 <= extraLength;) {
    size_t size = U16(extra + at + 2);
    if (at + 4 + size > extraLength)
      break;
    if (U16(extra + at) == EXTRA_ZIP64) {
      uint8_t *data = extra + at + 4;
      size_t place = (U32(header + 24) == MARK_32 ? 8 : 0) + (U32(header + 20) == MARK_32 ? 8 : 0);
      if (U32(header + 42) == MARK_32) {
        if (place + 8 <= size)
          places.offset = data + place;
        place += 8;
      }
      if (U16(header + 34) == MARK_16 && place + 4 <= size)
        places.disk = data + place;
      break;
    }
    at += 4 + size;
  }
  return places;
}

ArchivePlan PlanArchive(InputFile &archive, uint64_t shift) {
  const std::string what = Display(archive.path());
  ArchivePlan plan;
  plan.size = archive.size();
  if (plan.size < END_RECORD_SIZE)
    Fail(what + ": not a ZIP archive (no end of central directory record)");

  // The end record is the last one whose comment reaches exactly to the end of the file.
  uint64_t searchStart =
      plan.size > END_RECORD_SIZE + MAX_COMMENT ? plan.size - END_RECORD_SIZE - MAX_COMMENT : 0;
  Bytes window = archive.ReadAt(searchStart, static_cast<size_t>(plan.size - searchStart));
  int64_t found = -1;
  for (int64_t i = static_cast<int64_t>(window.size()) - END_RECORD_SIZE; i >= 0; --i) {
    const uint8_t *p = window.data() + i;
    if (IsSignature(p, 0x05, 0x06) &&
        static_cast<uint64_t>(i) + END_RECORD_SIZE + U16(p + 20) == window.size()) {
      found = i;
      break;
    }
  }
  if (found < 0)
    Fail(what + ": not a ZIP archive (no end of central directory record, or data follows the archive)");
  plan.endRecord = searchStart + static_cast<uint64_t>(found);
  const uint8_t *end = window.data() + found;

  // Windows starts no larger executable, and the stub's own file is read through 32-bit offsets.
  if (plan.size + shift > MAX_OUTPUT_SIZE)
    Fail(what + ": too large: the self-extracting file would be " + std::to_string(plan.size + shift) +
         " bytes, and Windows does not start an executable of 4 GiB or more (at most 4294967295 bytes)");

  uint32_t disk = U16(end + 4), centralDisk = U16(end + 6);
  uint32_t entriesHere = U16(end + 8);
  Directory directory;
  directory.entries = U16(end + 10);
  directory.size = U32(end + 12);
  directory.offset = U32(end + 16);
  bool zip64Locator = plan.endRecord >= ZIP64_LOCATOR_SIZE &&
                      IsSignature(window.data() + found - ZIP64_LOCATOR_SIZE, 0x06, 0x07);
  // Marks that only Zip64 records can resolve (65535 entries may be a count of its own).
  bool marked =
      directory.size == MARK_32 || directory.offset == MARK_32 || disk == MARK_16 || centralDisk == MARK_16;
  if (zip64Locator) {
    // The Zip64 records hold the real values; the end record's may be marks or the same values.
    directory = ReadZip64Directory(archive, plan.endRecord - ZIP64_LOCATOR_SIZE, what);
    if ((disk != 0 && disk != MARK_16) || (centralDisk != 0 && centralDisk != MARK_16))
      Fail(what + ": spans several disks; the stub reads only single-disk archives");
  } else {
    if (marked)
      Fail(what + ": damaged Zip64 archive (its end record holds Zip64 marks, but no Zip64 locator stands in "
                  "front of it)");
    if (disk != 0 || centralDisk != 0 || entriesHere != directory.entries)
      Fail(what + ": spans several disks; the stub reads only single-disk archives");
  }
  uint64_t directoryLimit = directory.zip64 ? directory.zip64End : plan.endRecord;
  if (directory.offset > directoryLimit || directory.size > directoryLimit - directory.offset)
    Fail(what + ": the central directory lies outside the file (offset " + std::to_string(directory.offset) +
         ", size " + std::to_string(directory.size) + ", end record at " + std::to_string(directoryLimit) +
         ")");

  plan.tailStart = directory.offset;
  plan.tail = archive.ReadAt(plan.tailStart, static_cast<size_t>(plan.size - plan.tailStart));
  plan.entries = directory.entries;

  size_t at = 0;
  for (uint64_t n = 0; n < directory.entries; ++n) {
    if (at + CENTRAL_HEADER_SIZE > directory.size || !IsSignature(plan.tail.data() + at, 0x01, 0x02))
      Fail(what + ": central directory header " + std::to_string(n + 1) + " of " +
           std::to_string(directory.entries) + " is not where the end record says (offset " +
           std::to_string(directory.offset + at) + ")");
    uint8_t *header = plan.tail.data() + at;
    Zip64Places zip64 = FindZip64Places(header, static_cast<size_t>(directory.size) - at);
    uint64_t localOffset = U32(header + 42);
    uint32_t startDisk = U16(header + 34);
    if ((localOffset == MARK_32 && !zip64.offset) || (startDisk == MARK_16 && !zip64.disk))
      Fail(what + ": entry " + std::to_string(n + 1) +
           " marks its local header offset or disk for Zip64 but its Zip64 extra field does not hold them");
    if (zip64.offset)
      localOffset = U64(zip64.offset);
    if (zip64.disk)
      startDisk = U32(zip64.disk);
    if (startDisk != 0)
      Fail(what + ": spans several disks; the stub reads only single-disk archives");
    if (localOffset >= directory.offset)
      Fail(what + ": entry " + std::to_string(n + 1) + " lies outside the archive data");
    uint8_t local[4];
    archive.ReadAt(localOffset, local, 4);
    if (!IsSignature(local, 0x03, 0x04))
      Fail(what + ": entry " + std::to_string(n + 1) + " has no local header at offset " +
           std::to_string(localOffset));
    // Rebased where it is stored: the Zip64 field keeps its 64 bits; a 32-bit field still fits, as the
    // whole file stays below 4 GiB.
    if (zip64.offset)
      PutU64(zip64.offset, localOffset + shift);
    else
      PutU32(header + 42, static_cast<uint32_t>(localOffset + shift));
    at += CENTRAL_HEADER_SIZE + U16(header + 28) + U16(header + 30) + U16(header + 32);
  }
  if (at != directory.size)
    Fail(what + ": the central directory's size (" + std::to_string(directory.size) +
         ") does not match its " + std::to_string(directory.entries) + " headers (" + std::to_string(at) +
         " bytes)");
  uint8_t *endRecord = plan.tail.data() + (plan.endRecord - plan.tailStart);
  if (U32(endRecord + 16) != MARK_32)
    PutU32(endRecord + 16, static_cast<uint32_t>(U32(endRecord + 16) + shift));
  if (directory.zip64) {
    PutU64(plan.tail.data() + (directory.zip64End - plan.tailStart) + 48, directory.offset + shift);
    PutU64(endRecord - ZIP64_LOCATOR_SIZE + 8, directory.zip64End + shift);
  }
  // After the last entry the stub's entry scan runs on to the end of the file: a local header signature
  // in the central directory or the comment would be taken for one more entry.
  int64_t stray = FindLocalHeaderSignature(plan.tail.data(), plan.tail.size());
  if (stray >= 0)
    Fail(what + ": the bytes 50 4B 03 04 (a local header signature) stand behind the entries, at offset " +
         std::to_string(plan.tailStart + static_cast<uint64_t>(stray)) +
         " (in the central directory or the archive comment); the stub would take them for an entry");
  return plan;
}

// The stub's own search: 256-byte windows from the end of the file backwards, not overlapping, each
// examined from its start; the first end record signature found wins.
int64_t StubEndRecordSearch(OutputFile &file) {
  // The stub's search: 256-byte windows from the end, each three bytes into the one behind it, the last
  // one reaching down to offset 0; the first signature of a window wins.
  enum { WINDOW = 256, OVERLAP = 3 };
  uint64_t size = file.size();
  uint64_t start = size > WINDOW ? size - WINDOW : 0;
  uint8_t window[WINDOW];
  for (;;) {
    size_t count = file.ReadAt(start, window, WINDOW);
    for (size_t i = 0; i + 4 <= count; ++i)
      if (IsSignature(window + i, 0x05, 0x06))
        return static_cast<int64_t>(start + i);
    if (count == 0 || start == 0)
      return -1;
    start = start > WINDOW - OVERLAP ? start - (WINDOW - OVERLAP) : 0;
  }
}

} // namespace mksfx
