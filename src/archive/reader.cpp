// Archive directory reader. The walk is driven by the local headers: the stream is scanned forward for
// the next local header signature, the header is read, and it is paired with its central directory header,
// which supplies the attributes, the host system that decides the name's
// encoding, and the CRC-32 and sizes that a data descriptor kept out of the local header. Offsets and sizes
// are 64-bit throughout: Zip64 end records, locators and extra fields are read wherever the 32-bit
// fields hold -1, and the stream is positioned with the runtime's 64-bit seek and tell. The directory
// must stand where the end record says, on the one disk. Names are the central header's, decoded here
// (the Unicode path field written for them; UTF-8 when flagged and well-formed, or plausible from a Unix
// archiver; else the ANSI code page) and reserved characters are replaced. Times come from the NTFS
// field, the extended timestamp or the DOS time, in that order. Any name the local header can hold is read;
// one whose decoded form does not fit the entry record is delivered cut and marked, so that the worker names
// and refuses it. Signature bytes are compared one at a time and their last two bytes come from a writable
// table, so that the image never holds a whole signature the scan could mistake for an entry.
#include "archive/reader.h"

#include "decompress/decompress.h"
#include "extract/extract.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"

CentralHeader g_centralHeader;
ULONGLONG g_centralDirOffset;
ULONGLONG g_archiveBias;

// File offset of the signature of the local header being read.
static ULONGLONG g_localHeaderStart;
// The raw bytes of the current entry's name, NUL-terminated, until the central header decides their
// encoding; and the decoded name before it goes into the entry record. Each holds the longest name.
static BYTE g_rawName[MAX_ENTRY_NAME_BYTES + 1];
static WCHAR g_decodedName[MAX_ENTRY_NAME_BYTES + 1];
// What the current local header's extra block said, and the same for the central header read first
// (slot 0) and for the later ones looked at while pairing (slot 1), each with that header's raw name.
static ExtraFacts g_localFacts;
static ExtraFacts g_centralFacts[2];
static BYTE g_centralName[2][MAX_ENTRY_NAME_BYTES + 1];

// Third and fourth bytes of the signatures of the central header, the local header, the end record, the
// Zip64 end record and its locator.
BYTE g_signatureKinds[5][2] = {{1, 2}, {3, 4}, {5, 6}, {6, 6}, {6, 7}};

enum {
  KIND_CENTRAL = 0,
  KIND_LOCAL = 1,
  KIND_END = 2,
  KIND_ZIP64_END = 3,
  KIND_ZIP64_LOCATOR = 4,
  LOCAL_FIXED_SIZE = 26,
  CENTRAL_FIXED_SIZE = 42,
  SCAN_OVERLAP = 20,
  EXTRA_ZIP64 = 0x0001,
  EXTRA_NTFS = 0x000A,
  EXTRA_STRONG_ENCRYPTION = 0x0017,
  EXTRA_EXTENDED_TIMESTAMP = 0x5455,
  EXTRA_UNICODE_PATH = 0x7075,
  EXTRA_AES = 0x9901,
  NTFS_TIMES_TAG = 1,
  NTFS_TIMES_SIZE = 24,
  UNICODE_PATH_VERSION = 1,
  FLAG_ENCRYPTED = 0x0001,
  FLAG_STRONG_ENCRYPTION = 0x0040,
  FLAG_UTF8_NAME = 0x0800,
  FLAG_MASKED_HEADER = 0x2000, // local header values masked for an encrypted central directory
  // Central headers looked at to find the one that names the current local header.
  PAIRING_LOOKAHEAD = 16,
  END_FIELDS_SIZE = 16, // disk numbers, entry counts, directory size and offset
  ZIP64_LOCATOR_SIZE = 20,
  ZIP64_END_SIZE = 56, // without extensible data
  ZIP64_END_MINIMUM_REST = 44,
  // The second version of the Zip64 end record (an encrypted central directory): version needed 6.2,
  // and the directory's method, sizes and cipher behind the standard fields.
  ZIP64_END_ENCRYPTED_VERSION = 62,
  ZIP64_END_ENCRYPTED_REST = 44 + 28,
  // Blocks of the end-record search.
  END_SEARCH_BLOCK_FIRST = 4096,
  END_SEARCH_BLOCK_MAX = 1 << 20,
};

// Values a 32-bit or 16-bit field holds when the Zip64 record or extra field has the real one.
const DWORD ZIP64_MARK_32 = 0xFFFFFFFFu;
const DWORD ZIP64_MARK_16 = 0xFFFFu;
// 1970-01-01 in seconds since 1601-01-01, and FILETIME's ticks per second.
const ULONGLONG UNIX_EPOCH_SECONDS = 11644473600ull;
const ULONGLONG TICKS_PER_SECOND = 10000000ull;

static int IsSignature(const BYTE *p, int kind) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == g_signatureKinds[kind][0] && p[3] == g_signatureKinds[kind][1];
}

static WORD GetU16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }

static DWORD GetU32(const BYTE *p) {
  return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

static ULONGLONG GetU64(const BYTE *p) { return (ULONGLONG)GetU32(p) | ((ULONGLONG)GetU32(p + 4) << 32); }

// Reads exactly count bytes at a file offset; 0 when they are not all there.
static int ReadAt(ULONGLONG offset, BYTE *out, DWORD count) {
  if (_fseeki64(g_archiveFile, (long long)offset, SEEK_SET) != 0)
    return 0;
  return fread(out, 1, count, g_archiveFile) == count;
}

// The Zip64 end record of an archive whose end record starts at recordStart, where a locator stands in
// front of it. The record is looked for where the locator says, then directly in front of the locator
// (where it stands when bytes were joined in front of the archive without moving its offsets). Fills
// zip64 (the record's 56 bytes) and *recordPlace (where the record starts, or would start in front of the
// locator); 1 when found, 0 when there is no locator, -1 when the locator is there but names no readable
// record on this disk.
static int FindZip64EndRecord(ULONGLONG recordStart, BYTE *zip64, ULONGLONG *recordPlace) {
  BYTE locator[ZIP64_LOCATOR_SIZE];
  if (recordStart < ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE)
    return 0;
  ULONGLONG locatorStart = recordStart - ZIP64_LOCATOR_SIZE;
  if (!ReadAt(locatorStart, locator, ZIP64_LOCATOR_SIZE) || !IsSignature(locator, KIND_ZIP64_LOCATOR))
    return 0;
  *recordPlace = locatorStart - ZIP64_END_SIZE;
  // The record's disk, and the number of disks (writers put 0 or 1 for a single one).
  if (GetU32(locator + 4) != 0 || GetU32(locator + 16) > 1)
    return -1;
  ULONGLONG places[2] = {GetU64(locator + 8), locatorStart - ZIP64_END_SIZE};
  for (int i = 0; i < 2; i++) {
    ULONGLONG place = places[i];
    if (place > locatorStart - ZIP64_END_SIZE || !ReadAt(place, zip64, ZIP64_END_SIZE) ||
        !IsSignature(zip64, KIND_ZIP64_END))
      continue;
    // The record must end at or before the locator, and belong to a single-disk archive.
    ULONGLONG rest = GetU64(zip64 + 4);
    if (rest < ZIP64_END_MINIMUM_REST || rest > locatorStart - place - 12 || GetU32(zip64 + 16) != 0 ||
        GetU32(zip64 + 20) != 0 || GetU64(zip64 + 24) != GetU64(zip64 + 32))
      return -1;
    *recordPlace = place;
    return 1;
  }
  return -1;
}

// Whether a central header's signature stands at a file offset.
static int CentralHeaderAt(ULONGLONG offset) {
  BYTE signature[4];
  return ReadAt(offset, signature, 4) && IsSignature(signature, KIND_CENTRAL);
}

// Whether a Zip64 end record is of the second version, which PKWARE writes for an encrypted central
// directory (the directory's method, sizes and cipher follow the standard fields).
static int DescribesEncryptedDirectory(const BYTE *zip64) {
  return zip64[14] >= ZIP64_END_ENCRYPTED_VERSION && GetU64(zip64 + 4) >= ZIP64_END_ENCRYPTED_REST;
}

// The end record starting at recordStart (signature found there): settles the directory's place, the
// bias and g_centralDirOffset. Returns the directory's place, or 0 when the archive cannot be read: a
// damaged Zip64 record the end record needs, several disks, or no central header where the records say
// the directory starts (the entries' names and sizes could then come from nowhere but the local headers,
// which no listing shows).
static ULONGLONG SettleDirectory(ULONGLONG recordStart) {
  // The disks, counts, and the directory's size and offset, read from the file: the search's window may
  // have cut them off.
  BYTE fields[END_FIELDS_SIZE];
  if (!ReadAt(recordStart + 4, fields, END_FIELDS_SIZE))
    memset(fields, 0, sizeof fields);
  WORD disk = GetU16(fields), directoryDisk = GetU16(fields + 2);
  if ((disk != 0 && disk != ZIP64_MARK_16) || (directoryDisk != 0 && directoryDisk != ZIP64_MARK_16))
    return 0; // one part of a split archive
  ULONGLONG directoryOffset = GetU32(fields + 12);
  ULONGLONG directorySize = GetU32(fields + 8);
  int needsZip64 = disk == ZIP64_MARK_16 || directoryDisk == ZIP64_MARK_16 ||
                   GetU16(fields + 4) == ZIP64_MARK_16 || GetU16(fields + 6) == ZIP64_MARK_16 ||
                   GetU32(fields + 8) == ZIP64_MARK_32 || GetU32(fields + 12) == ZIP64_MARK_32;
  // Where the directory ends when the offsets hold: the Zip64 end record, or else this record.
  BYTE zip64[ZIP64_END_SIZE];
  ULONGLONG directoryEndPlace = recordStart;
  int zip64Found = FindZip64EndRecord(recordStart, zip64, &directoryEndPlace);
  if (zip64Found == -1 && needsZip64)
    return 0;
  if (zip64Found == 1) {
    directorySize = GetU64(zip64 + 40);
    directoryOffset = GetU64(zip64 + 48);
  }
  // Bytes put in front of an archive without moving its offsets (a stub joined to a plain zip): the
  // directory ends where the record starts, so the record's place tells how far they moved.
  ULONGLONG directoryEnd = directoryOffset + directorySize;
  g_archiveBias = directoryEnd >= directoryOffset && directoryEndPlace >= directoryEnd
                      ? directoryEndPlace - directoryEnd
                      : 0;
  if (directoryOffset == 0)
    return 0;
  ULONGLONG place = directoryOffset;
  if (directorySize == 0) {
    // An empty directory: nothing to look at; the walk follows the local headers as it always did.
  } else if (g_archiveBias && CentralHeaderAt(directoryOffset + g_archiveBias)) {
    place = directoryOffset + g_archiveBias;
  } else if (!CentralHeaderAt(directoryOffset)) {
    if (zip64Found == 1 && DescribesEncryptedDirectory(zip64))
      return directoryOffset; // g_centralDirOffset stays 0: nothing to pair with
    return 0;
  }
  g_centralDirOffset = place;
  return place;
}

// The search goes backwards from the end in windows of 256 bytes. Consecutive windows overlap by three
// bytes so that a signature across a window boundary is still seen whole, the last window reaches down to
// offset 0, and a record cut off by its window's end takes its fields from the file: an archive whose
// comment happens to put the record there is still found. Within a window the first signature in
// ascending order wins. The windows are cut from blocks read at once (4 KiB first, then twice as much
// each time, up to 1 MiB), so that a large file without a record costs a few large reads rather than a
// small read and a seek for every window.
//
// A Zip64 locator in front of the record names the Zip64 end record, whose 64-bit directory offset and
// size are taken instead. An archive whose record needs them (a field holding -1) is refused when they
// cannot be read; one that does not keeps its own values, as it did before Zip64 was read.
ULONGLONG LocateCentralDirectory(void) {
  static BYTE block[END_SEARCH_BLOCK_MAX];
  _fseeki64(g_archiveFile, 0, SEEK_END);
  long long size = _ftelli64(g_archiveFile);
  long long start = size > END_RECORD_WINDOW_SIZE ? size - END_RECORD_WINDOW_SIZE : 0;
  g_centralDirOffset = 0;
  g_archiveBias = 0;
  long long blockStart = 0, blockEnd = 0; // the file's bytes [blockStart, blockEnd) are in block
  long long blockSize = END_SEARCH_BLOCK_FIRST;
  ULONGLONG found = 0;
  for (;;) {
    long long windowEnd = size - start > END_RECORD_WINDOW_SIZE ? start + END_RECORD_WINDOW_SIZE : size;
    if (start < blockStart || windowEnd > blockEnd) {
      blockEnd = windowEnd;
      blockStart = blockEnd > blockSize ? blockEnd - blockSize : 0;
      if (blockSize < END_SEARCH_BLOCK_MAX)
        blockSize *= 2;
      _fseeki64(g_archiveFile, blockStart, SEEK_SET);
      blockEnd = blockStart + (long long)fread(block, 1, (size_t)(blockEnd - blockStart), g_archiveFile);
    }
    long long count = (windowEnd < blockEnd ? windowEnd : blockEnd) - start;
    if (count <= 0)
      break;
    const BYTE *window = block + (start - blockStart);
    long long hit = -1;
    for (const BYTE *p = window; count >= 4 && p <= window + count - 4; p++) {
      p = (const BYTE *)memchr(p, 'P', (size_t)(window + count - 3 - p));
      if (!p)
        break;
      if (IsSignature(p, KIND_END)) {
        hit = p - window;
        break;
      }
    }
    if (hit >= 0) {
      found = SettleDirectory((ULONGLONG)(start + hit));
      break;
    }
    if (start == 0)
      break;
    start -= END_RECORD_WINDOW_SIZE - 3;
    if (start < 0)
      start = 0;
  }
  _fseeki64(g_archiveFile, 0, SEEK_SET);
  return found;
}

int CountLeadingOnes(BYTE value) {
  int count = 0;
  while (count < 8 && (value & (0x80 >> count)))
    count++;
  return count;
}

int IsLikelyUtf8(const BYTE *name) {
  if (!name[0])
    return 0;
  int pending = 0, units = 1, bytes = 0, singleSequence = 0;
  for (int i = 0; name[i]; i++) {
    BYTE b = name[i];
    int ones = CountLeadingOnes(b);
    if (pending > 0) {
      if (ones != 1)
        return 0;
      if (--pending == 0)
        units++;
    } else if (ones == 0) {
      units = b == '\n' ? 1 : units + 1;
    } else if (ones == 1) {
      return 0;
    } else {
      pending = ones - 1;
      // A lone two-byte sequence after plain characters only counts when the ANSI code page could not
      // read its first byte as the start of a double-byte character.
      if (units == i + 1)
        singleSequence = !IsDBCSLeadByte(b);
    }
    bytes++;
  }
  if (pending > 0)
    return 0;
  return bytes > units || (bytes == units && singleSequence);
}

void ReplaceReservedChars(WCHAR *name) {
  for (; *name; name++) {
    WCHAR c = *name;
    if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' || c == '\n' ||
        c == '\r')
      *name = '_';
  }
}

// Clears what an extra block said (the Unicode name's buffer is read only behind its flag).
static void ForgetFacts(ExtraFacts *facts) {
  facts->haveNtfsTime = 0;
  facts->haveUnixTime = 0;
  facts->haveUnicodeName = 0;
}

// Reads the next central header at or after *position into *header, its name and extra block's facts
// into slot `slot`; on success *position is where the search for the one after it starts (behind its
// name). 0 when none could be read.
static int ReadCentralAt(ULONGLONG *position, BYTE *headerBuffer, CentralHeader *header, int slot) {
  _fseeki64(g_archiveFile, (long long)*position, SEEK_SET);
  int matched = 0;
  while (matched < 4) {
    int c = fgetc(g_archiveFile);
    if (c == EOF)
      break;
    BYTE expected = matched == 0 ? 'P' : matched == 1 ? 'K' : g_signatureKinds[KIND_CENTRAL][matched - 2];
    matched = c == expected ? matched + 1 : 0;
  }
  if (fread(headerBuffer, 1, CENTRAL_FIXED_SIZE, g_archiveFile) < CENTRAL_FIXED_SIZE)
    return 0;
  const BYTE *p = headerBuffer;
  header->versionMadeBy = p[0];
  header->hostSystem = p[1];
  header->versionNeeded[0] = p[2];
  header->versionNeeded[1] = p[3];
  header->flags = GetU16(p + 4);
  header->method = GetU16(p + 6);
  header->dosTimeDate = GetU32(p + 8);
  header->crc32 = GetU32(p + 12);
  header->compressedSize = GetU32(p + 16);
  header->uncompressedSize = GetU32(p + 20);
  header->nameLength = GetU16(p + 24);
  header->extraLength = GetU16(p + 26);
  header->commentLength = GetU16(p + 28);
  header->diskNumberStart = GetU16(p + 30);
  header->internalAttributes = GetU16(p + 32);
  header->externalAttributes = GetU32(p + 34);
  header->localHeaderOffset = GetU32(p + 38);
  ULONGLONG nameStart = (ULONGLONG)_ftelli64(g_archiveFile);
  *position = nameStart + header->nameLength;
  BYTE *name = g_centralName[slot];
  DWORD got = (DWORD)fread(name, 1, header->nameLength, g_archiveFile);
  name[got] = 0;
  if (got < header->nameLength)
    header->nameLength = got; // cut off by the end of the file
  ForgetFacts(&g_centralFacts[slot]);
  if (header->extraLength) {
    // Only the first HEADER_BUFFER_SIZE bytes of a longer block are examined.
    DWORD examined =
        header->extraLength < HEADER_BUFFER_SIZE ? header->extraLength : (DWORD)HEADER_BUFFER_SIZE;
    got = (DWORD)fread(headerBuffer, 1, examined, g_archiveFile);
    ReadCentralExtraBlock(header, &g_centralFacts[slot], headerBuffer, got);
  }
  return 1;
}

// The Zip64 field holds, in this order, the uncompressed size, the compressed size, the local header's
// offset (64 bits each) and its disk (32 bits): only those whose field in the header holds -1.
static void ReadCentralZip64(CentralHeader *header, const BYTE *data, DWORD size) {
  DWORD at = 0;
  if (header->uncompressedSize == ZIP64_MARK_32 && size - at >= 8) {
    header->uncompressedSize = GetU64(data + at);
    at += 8;
  }
  if (header->compressedSize == ZIP64_MARK_32 && size - at >= 8) {
    header->compressedSize = GetU64(data + at);
    at += 8;
  }
  if (header->localHeaderOffset == ZIP64_MARK_32 && size - at >= 8) {
    header->localHeaderOffset = GetU64(data + at);
    at += 8;
  }
  if (header->diskNumberStart == ZIP64_MARK_16 && size - at >= 4)
    header->diskNumberStart = GetU32(data + at);
}

// The fields local and central headers share: the NTFS times (a reserved u32, then tagged attributes; tag
// 1 of 24 bytes holds the times, modification first), the extended timestamp (a flags byte, then the
// modification time when its bit 0 is set: the same in local and central headers) and the Unicode path
// field (version 1, the CRC-32 of the header's raw name, then the name in UTF-8).
static void ReadSharedExtraField(ExtraFacts *facts, WORD id, const BYTE *data, DWORD size) {
  if (id == EXTRA_NTFS) {
    for (DWORD at = 4; size >= 4 && size - at >= 4;) {
      WORD tag = GetU16(data + at), tagSize = GetU16(data + at + 2);
      if (tagSize > size - at - 4)
        break;
      if (tag == NTFS_TIMES_TAG && tagSize == NTFS_TIMES_SIZE) {
        facts->ntfsTime.dwLowDateTime = GetU32(data + at + 4);
        facts->ntfsTime.dwHighDateTime = GetU32(data + at + 8);
        facts->haveNtfsTime = 1;
        break;
      }
      at += 4 + (DWORD)tagSize;
    }
  } else if (id == EXTRA_EXTENDED_TIMESTAMP) {
    if (size >= 5 && (data[0] & 1)) {
      facts->unixTime = GetU32(data + 1);
      facts->haveUnixTime = 1;
    }
  } else if (id == EXTRA_UNICODE_PATH) {
    if (size >= 5 && data[0] == UNICODE_PATH_VERSION) {
      facts->unicodeNameCrc = GetU32(data + 1);
      facts->unicodeNameLength = size - 5;
      memcpy(facts->unicodeName, data + 5, size - 5);
      facts->unicodeName[size - 5] = 0;
      facts->haveUnicodeName = 1;
    }
  }
}

void ReadCentralExtraBlock(CentralHeader *header, ExtraFacts *facts, const BYTE *block, DWORD length) {
  DWORD cursor = 0;
  while (length - cursor >= 4) {
    WORD id = GetU16(block + cursor);
    WORD size = GetU16(block + cursor + 2);
    if (size > length - cursor - 4)
      break;
    if (id == EXTRA_ZIP64)
      ReadCentralZip64(header, block + cursor + 4, size);
    else
      ReadSharedExtraField(facts, id, block + cursor + 4, size);
    cursor += (DWORD)size + 4;
  }
}

// Decodes a raw name as UTF-8 into g_decodedName, refusing ill-formed bytes; a line break that ends it
// is dropped. 0 when the bytes are not UTF-8.
static int DecodeUtf8Name(const BYTE *raw) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char *)raw, -1, g_decodedName,
                              MAX_ENTRY_NAME_BYTES + 1);
  if (n <= 0)
    return 0;
  if (n >= 2 && (g_decodedName[n - 2] == '\r' || g_decodedName[n - 2] == '\n'))
    g_decodedName[n - 2] = 0;
  return 1;
}

// The Unicode path field of facts, when it was written for this raw name (the CRC-32 over its bytes
// agrees) and is well-formed UTF-8: then it names the entry, into g_decodedName.
static int DecodeUnicodePathField(const ExtraFacts *facts, const BYTE *raw, DWORD rawLength) {
  if (!facts->haveUnicodeName || UpdateCrc32(0, raw, rawLength) != facts->unicodeNameCrc)
    return 0;
  return facts->unicodeNameLength != 0 && DecodeUtf8Name(facts->unicodeName);
}

// Pairing. The central header that names this local header's offset (as stored, or moved by the bytes in
// front of the archive) is taken when it is among the next few in directory order: a local header that
// was refused, and so never paired, then leaves its own central header behind instead of handing it to
// the next entry. When none of them names it (offsets that were never adjusted, a header the directory
// does not list), the next central header is taken, in directory order.
//
// The name is the central header's: the one every listing shows, and so the one a user or a scanner
// checked. Where the pairing rests on the order alone and the two names differ, the entry is marked and
// refused instead, since the central header may belong to another entry.
DWORD ReadCentralHeader(EntryHeader *entry, BYTE *headerBuffer) {
  static CentralHeader candidate;
  int haveCentral = 0, slot = 0, matchedByOffset = 0;
  ULONGLONG nextCentral = 0;
  if (g_centralDirOffset) {
    ULONGLONG position = g_centralDirOffset;
    if (!ReadCentralAt(&position, headerBuffer, &g_centralHeader, 0)) {
      g_centralDirOffset = 0;
    } else {
      // Without a match the first one read stays paired, and the next search starts behind it.
      haveCentral = 1;
      nextCentral = position;
      ULONGLONG start = g_localHeaderStart;
      matchedByOffset = g_centralHeader.localHeaderOffset == start ||
                        g_centralHeader.localHeaderOffset + g_archiveBias == start;
      for (int i = 1; i < PAIRING_LOOKAHEAD && !matchedByOffset; i++) {
        if (!ReadCentralAt(&position, headerBuffer, &candidate, 1))
          break;
        if (candidate.localHeaderOffset == start || candidate.localHeaderOffset + g_archiveBias == start) {
          g_centralHeader = candidate;
          nextCentral = position;
          slot = 1;
          matchedByOffset = 1;
        }
      }
    }
  }

  const BYTE *raw = g_rawName;
  DWORD rawLength = entry->nameLength;
  const ExtraFacts *own = &g_localFacts, *other = NULL;
  WORD flags = entry->flags;
  if (haveCentral) {
    const BYTE *centralName = g_centralName[slot];
    DWORD centralLength = g_centralHeader.nameLength;
    if (centralLength != rawLength || memcmp(centralName, raw, rawLength) != 0) {
      if (!matchedByOffset)
        entry->nameMismatch = 1;
      raw = centralName;
      rawLength = centralLength;
    }
    own = &g_centralFacts[slot];
    other = &g_localFacts;
    flags |= g_centralHeader.flags;
  }

  // The Unicode path field first (the central header's, or the local one when it was written for the same
  // name); then UTF-8 when the flag says so and the bytes are UTF-8, or when a Unix archiver's name
  // passes the plausibility test; else the ANSI code page. Either decoding yields at most one unit per
  // byte, so the decoded name always fits its buffer.
  int decoded =
      DecodeUnicodePathField(own, raw, rawLength) || (other && DecodeUnicodePathField(other, raw, rawLength));
  if (!decoded && (flags & FLAG_UTF8_NAME))
    decoded = DecodeUtf8Name(raw);
  if (!decoded && haveCentral && g_centralHeader.hostSystem == 3 && IsLikelyUtf8(raw))
    decoded = DecodeUtf8Name(raw);
  if (!decoded) {
    g_decodedName[0] = 0;
    MultiByteToWideChar(CP_ACP, 0, (const char *)raw, -1, g_decodedName, MAX_ENTRY_NAME_BYTES + 1);
  }
  size_t length = wcslen(g_decodedName);
  if (length < ENTRY_NAME_UNITS) {
    memcpy(entry->name, g_decodedName, (length + 1) * sizeof(WCHAR));
  } else {
    // Too long for the record: its beginning (without half a surrogate pair) and an ellipsis name it.
    size_t keep = ENTRY_NAME_UNITS - 2;
    if (g_decodedName[keep - 1] >= 0xD800 && g_decodedName[keep - 1] <= 0xDBFF)
      keep--;
    memcpy(entry->name, g_decodedName, keep * sizeof(WCHAR));
    entry->name[keep] = 0x2026;
    entry->name[keep + 1] = 0;
    entry->nameTooLong = 1;
  }
  ReplaceReservedChars(entry->name);

  // The modification time: NTFS times (local, then central: 7-Zip, WinRAR and WinZip write them in the
  // central header only), then the extended timestamp's (UTC, unsigned seconds since 1970, as 7-Zip and
  // Go read it), then the DOS time, which is local time. A DOS date the platform refuses (day or month 0)
  // leaves the time 0: the file keeps the time it was written at.
  const ExtraFacts *central = haveCentral ? &g_centralFacts[slot] : NULL;
  if (g_localFacts.haveNtfsTime) {
    entry->modified = g_localFacts.ntfsTime;
  } else if (central && central->haveNtfsTime) {
    entry->modified = central->ntfsTime;
  } else if (g_localFacts.haveUnixTime || (central && central->haveUnixTime)) {
    DWORD seconds = g_localFacts.haveUnixTime ? g_localFacts.unixTime : central->unixTime;
    ULONGLONG ticks = ((ULONGLONG)seconds + UNIX_EPOCH_SECONDS) * TICKS_PER_SECOND;
    entry->modified.dwLowDateTime = (DWORD)ticks;
    entry->modified.dwHighDateTime = (DWORD)(ticks >> 32);
  } else {
    FILETIME local;
    if (DosDateTimeToFileTime(entry->dosDate, entry->dosTime, &local))
      LocalFileTimeToFileTime(&local, &entry->modified);
  }

  if (!haveCentral)
    return 0;
  // With a data descriptor the local values are placeholders: usually 0, but a zip written to a pipe
  // may leave the encryption check in the CRC-32 and the size without the encryption header there.
  int described = entry->flags & 8;
  if (described || !entry->crc32)
    entry->crc32 = g_centralHeader.crc32;
  if (described || !entry->compressedSize)
    entry->compressedSize = g_centralHeader.compressedSize;
  if (described || !entry->uncompressedSize)
    entry->uncompressedSize = g_centralHeader.uncompressedSize;
  g_centralDirOffset = nextCentral;
  return (g_centralHeader.externalAttributes & 0xFF) & 0xF7;
}

enum {
  ZIP64_TOOK_UNCOMPRESSED = 1,
  ZIP64_TOOK_COMPRESSED = 2,
};

// The local header's Zip64 field: the uncompressed size, then the compressed size, for the sizes whose
// field holds -1. A field of 16 bytes or more holds both (as the format asks of a local header), each in
// its place, whichever of them holds -1. Returns which sizes it took.
static DWORD ReadLocalZip64(EntryHeader *entry, const BYTE *data, DWORD size) {
  DWORD took = 0;
  int uncompressedMarked = entry->uncompressedSize == ZIP64_MARK_32;
  int compressedMarked = entry->compressedSize == ZIP64_MARK_32;
  if (size >= 16) {
    if (uncompressedMarked) {
      entry->uncompressedSize = GetU64(data);
      took |= ZIP64_TOOK_UNCOMPRESSED;
    }
    if (compressedMarked) {
      entry->compressedSize = GetU64(data + 8);
      took |= ZIP64_TOOK_COMPRESSED;
    }
  } else if (size >= 8) {
    if (uncompressedMarked) {
      entry->uncompressedSize = GetU64(data);
      took |= ZIP64_TOOK_UNCOMPRESSED;
    } else if (compressedMarked) {
      entry->compressedSize = GetU64(data);
      took |= ZIP64_TOOK_COMPRESSED;
    }
  }
  return took;
}

// Walks the local extra block. *zip64Took tells which sizes the Zip64 field gave.
static void ReadExtraBlock(EntryHeader *entry, const BYTE *block, DWORD length, DWORD *zip64Took) {
  DWORD cursor = 0;
  while (length - cursor > 4) {
    WORD id = GetU16(block + cursor);
    WORD size = GetU16(block + cursor + 2);
    if (size > length - cursor - 4)
      break;
    const BYTE *data = block + cursor + 4;
    if (id == EXTRA_STRONG_ENCRYPTION) {
      // PKWARE's strong encryption cannot be decrypted here.
      if (entry->flags & FLAG_ENCRYPTED)
        entry->unsupportedEncryption = 1;
    } else if (id == EXTRA_AES) {
      if (size >= 7) {
        entry->aesStrength = data[4];
        entry->method = GetU16(data + 5);
      }
    } else if (id == EXTRA_ZIP64) {
      *zip64Took |= ReadLocalZip64(entry, data, size);
    } else {
      ReadSharedExtraField(&g_localFacts, id, data, size);
    }
    cursor += (DWORD)size + 4;
  }
}

int ReadLocalHeader(EntryHeader *entry, BYTE *headerBuffer) {
  g_localHeaderStart = (ULONGLONG)_ftelli64(g_archiveFile) - 4;
  if (fread(headerBuffer, 1, LOCAL_FIXED_SIZE, g_archiveFile) < LOCAL_FIXED_SIZE)
    return 0;
  memset(entry, 0, sizeof *entry);
  const BYTE *p = headerBuffer;
  entry->versionNeeded = GetU16(p);
  entry->flags = GetU16(p + 2);
  entry->method = GetU16(p + 4);
  entry->dosTime = GetU16(p + 6);
  entry->dosDate = GetU16(p + 8);
  entry->crc32 = GetU32(p + 10);
  entry->compressedSize = GetU32(p + 14);
  entry->uncompressedSize = GetU32(p + 18);
  entry->nameLength = GetU16(p + 22);
  entry->extraLength = GetU16(p + 24);
  // PKWARE's strong encryption, and headers masked for an encrypted central directory, cannot be
  // decrypted here: the entry is delivered marked, and the worker skips it with its message.
  if ((entry->flags & FLAG_ENCRYPTED) && (entry->flags & (FLAG_STRONG_ENCRYPTION | FLAG_MASKED_HEADER)))
    entry->unsupportedEncryption = 1;
  ForgetFacts(&g_localFacts);

  if (fread(g_rawName, 1, entry->nameLength, g_archiveFile) < entry->nameLength)
    return 0;
  g_rawName[entry->nameLength] = 0;

  DWORD zip64Took = 0;
  if (entry->extraLength) {
    // Only the first HEADER_BUFFER_SIZE bytes of a longer block are examined; the rest is read past.
    DWORD examined = entry->extraLength < HEADER_BUFFER_SIZE ? entry->extraLength : (DWORD)HEADER_BUFFER_SIZE;
    if (fread(headerBuffer, 1, examined, g_archiveFile) < examined)
      return 0;
    ReadExtraBlock(entry, headerBuffer, examined, &zip64Took);
    DWORD rest = entry->extraLength - examined;
    while (rest) {
      DWORD chunk = rest < HEADER_BUFFER_SIZE ? rest : (DWORD)HEADER_BUFFER_SIZE;
      if (fread(headerBuffer, 1, chunk, g_archiveFile) < chunk)
        return 0;
      rest -= chunk;
    }
  }

  // A size field that holds -1 without a Zip64 value behind it says nothing: the central header's
  // value is taken, as for a size left 0.
  if (entry->uncompressedSize == ZIP64_MARK_32 && !(zip64Took & ZIP64_TOOK_UNCOMPRESSED))
    entry->uncompressedSize = 0;
  if (entry->compressedSize == ZIP64_MARK_32 && !(zip64Took & ZIP64_TOOK_COMPRESSED))
    entry->compressedSize = 0;

  long long dataStart = _ftelli64(g_archiveFile);
  entry->attributes = ReadCentralHeader(entry, headerBuffer);
  _fseeki64(g_archiveFile, dataStart, SEEK_SET);
  return 1;
}

int ReadNextEntry(EntryHeader *entry, BYTE *scanWindow) {
  static BYTE headerBuffer[HEADER_BUFFER_SIZE];
  for (;;) {
    long long windowStart = _ftelli64(g_archiveFile);
    size_t count = fread(scanWindow, 1, SCAN_WINDOW_SIZE, g_archiveFile);
    if (count <= SCAN_OVERLAP)
      return 0;
    for (size_t i = 0; i < count - SCAN_OVERLAP; i++) {
      if (!IsSignature(scanWindow + i, KIND_LOCAL))
        continue;
      long long after = _ftelli64(g_archiveFile);
      _fseeki64(g_archiveFile, windowStart + (long long)i + 4, SEEK_SET);
      if (ReadLocalHeader(entry, headerBuffer))
        return 1;
      _fseeki64(g_archiveFile, after, SEEK_SET);
    }
    _fseeki64(g_archiveFile, -SCAN_OVERLAP, SEEK_CUR);
  }
}
