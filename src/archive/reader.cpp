// Archive directory reader. The walk is driven by the local headers: the stream is scanned forward for
// the next local header signature, the header is read, and it is paired with its central directory header,
// which supplies the attributes, the host system that decides the name's
// encoding, and the CRC-32 and sizes that a data descriptor kept out of the local header. Names are
// decoded here (UTF-8 when flagged or plausible, else the ANSI code page) and reserved characters are
// replaced. Any name the local header can hold is read; one whose decoded form does not fit the entry
// record is delivered cut and marked, so that the worker names and refuses it. Signature bytes are compared
// one at a time and their last two bytes come from a writable table, so that the image never holds a whole
// signature the scan could mistake for an entry.
#include "archive/reader.h"

#include "extract/extract.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"

CentralHeader g_centralHeader;
DWORD g_centralDirOffset;
DWORD g_archiveBias;

// File offset of the signature of the local header being read.
static DWORD g_localHeaderStart;
// The raw bytes of the current entry's name, NUL-terminated, until the central header decides their
// encoding; and the decoded name before it goes into the entry record. Each holds the longest name.
static BYTE g_rawName[MAX_ENTRY_NAME_BYTES + 1];
static WCHAR g_decodedName[MAX_ENTRY_NAME_BYTES + 1];

// Third byte of the central header, local header and end record signatures (the fourth is one more).
BYTE g_signatureKinds[3] = {1, 3, 5};

enum {
  KIND_CENTRAL = 0,
  KIND_LOCAL = 1,
  KIND_END = 2,
  LOCAL_FIXED_SIZE = 26,
  CENTRAL_FIXED_SIZE = 42,
  SCAN_OVERLAP = 20,
  EXTRA_NTFS = 0x000A,
  EXTRA_STRONG_ENCRYPTION = 0x0017,
  EXTRA_AES = 0x9901,
  // Central headers looked at to find the one that names the current local header.
  PAIRING_LOOKAHEAD = 16,
};

static int IsSignature(const BYTE *p, int kind) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == g_signatureKinds[kind] && p[3] == g_signatureKinds[kind] + 1;
}

static WORD GetU16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }

static DWORD GetU32(const BYTE *p) {
  return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

// The search goes backwards from the end in windows of 256 bytes. Consecutive windows overlap by three
// bytes so that a signature across a window boundary is still seen whole, the last window reaches down to
// offset 0, and a record cut off by its window's end takes its offset field from the file: an archive whose
// comment happens to put the record there is still found.
DWORD LocateCentralDirectory(void) {
  BYTE window[END_RECORD_WINDOW_SIZE];
  fseek(g_archiveFile, 0, SEEK_END);
  long size = ftell(g_archiveFile);
  long start = size > END_RECORD_WINDOW_SIZE ? size - END_RECORD_WINDOW_SIZE : 0;
  g_centralDirOffset = 0;
  for (;;) {
    fseek(g_archiveFile, start, SEEK_SET);
    size_t count = fread(window, 1, END_RECORD_WINDOW_SIZE, g_archiveFile);
    if (count == 0)
      return 0;
    for (size_t i = 0; i + 4 <= count; i++) {
      if (!IsSignature(window + i, KIND_END))
        continue;
      // The directory's size and offset, read from the file: the window may have cut them off.
      BYTE fields[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      DWORD recordStart = (DWORD)(start + (long)i);
      fseek(g_archiveFile, (long)recordStart + 12, SEEK_SET);
      if (fread(fields, 1, 8, g_archiveFile) != 8)
        memset(fields, 0, sizeof fields);
      fseek(g_archiveFile, 0, SEEK_SET);
      g_centralDirOffset = GetU32(fields + 4);
      // Bytes put in front of an archive without moving its offsets (a stub joined to a plain zip):
      // the directory ends where the record starts, so the record's place tells how far they moved.
      DWORD directoryEnd = g_centralDirOffset + GetU32(fields);
      g_archiveBias =
          directoryEnd >= g_centralDirOffset && recordStart >= directoryEnd ? recordStart - directoryEnd : 0;
      return g_centralDirOffset;
    }
    if (start == 0)
      return 0;
    start -= END_RECORD_WINDOW_SIZE - 3;
    if (start < 0)
      start = 0;
  }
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

// Reads the next central header at or after *position into *header; on success *position is where the
// search for the one after it starts (behind its name). 0 when none could be read.
static int ReadCentralAt(DWORD *position, BYTE *headerBuffer, CentralHeader *header) {
  fseek(g_archiveFile, (long)*position, SEEK_SET);
  int matched = 0;
  while (matched < 4) {
    int c = fgetc(g_archiveFile);
    if (c == EOF)
      break;
    BYTE expected = matched == 0   ? 'P'
                    : matched == 1 ? 'K'
                                   : (BYTE)(g_signatureKinds[KIND_CENTRAL] + (matched - 2));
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
  *position = (DWORD)ftell(g_archiveFile) + header->nameLength;
  return 1;
}

// Pairing. The central header that names this local header's offset (as stored, or moved by the bytes in
// front of the archive) is taken when it is among the next few in directory order: a local header that
// was refused, and so never paired, then leaves its own central header behind instead of handing it to
// the next entry. When none of them names it (offsets that were never adjusted, a header the directory
// does not list), the next central header is taken, in directory order.
DWORD ReadCentralHeader(EntryHeader *entry, BYTE *headerBuffer) {
  static CentralHeader candidate;
  int haveCentral = 0;
  DWORD nextCentral = 0;
  if (g_centralDirOffset) {
    DWORD position = g_centralDirOffset;
    if (!ReadCentralAt(&position, headerBuffer, &g_centralHeader)) {
      g_centralDirOffset = 0;
    } else {
      // Without a match the first one read stays paired, and the next search starts behind it.
      haveCentral = 1;
      nextCentral = position;
      DWORD start = g_localHeaderStart;
      for (int i = 1; i < PAIRING_LOOKAHEAD && g_centralHeader.localHeaderOffset != start &&
                      g_centralHeader.localHeaderOffset + g_archiveBias != start;
           i++) {
        if (!ReadCentralAt(&position, headerBuffer, &candidate))
          break;
        if (candidate.localHeaderOffset == start || candidate.localHeaderOffset + g_archiveBias == start) {
          g_centralHeader = candidate;
          nextCentral = position;
          break;
        }
      }
    }
  }

  // Either decoding yields at most one unit per byte, so the decoded name always fits its buffer; the
  // ANSI decoding is ToWide's, into that larger buffer.
  const BYTE *raw = g_rawName;
  int decoded = 0;
  if (((entry->flags & 0x800) || (haveCentral && g_centralHeader.hostSystem == 3)) && IsLikelyUtf8(raw)) {
    int n = MultiByteToWideChar(CP_UTF8, 0, (const char *)raw, -1, g_decodedName, MAX_ENTRY_NAME_BYTES + 1);
    if (n > 0) {
      if (n >= 2 && (g_decodedName[n - 2] == '\r' || g_decodedName[n - 2] == '\n'))
        g_decodedName[n - 2] = 0;
      decoded = 1;
    }
  }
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

static void RefuseStrongEncryption(void) {
  WCHAR text[128];
  LoadStringW(g_instance, IDS_UNSUPPORTED_FORMAT, text, 128);
  g_cancelState = -1;
  ShowMessage(NULL, text, L"VAZ-IDA", MB_ICONERROR);
}

// Walks the extra block; returns 0 when the entry is refused.
static int ReadExtraBlock(EntryHeader *entry, const BYTE *block, DWORD length) {
  DWORD cursor = 0;
  while (length - cursor > 4) {
    WORD id = GetU16(block + cursor);
    WORD size = GetU16(block + cursor + 2);
    if (size > length - cursor - 4)
      break;
    const BYTE *data = block + cursor + 4;
    if (id == EXTRA_NTFS) {
      // Reserved u32, then tagged attributes; tag 1 of size 24 holds the times, modification first.
      if (size >= 32 && GetU16(data + 4) == 1 && GetU16(data + 6) == 24) {
        entry->modified.dwLowDateTime = GetU32(data + 8);
        entry->modified.dwHighDateTime = GetU32(data + 12);
      }
    } else if (id == EXTRA_STRONG_ENCRYPTION) {
      // PKWARE's strong encryption cannot be decrypted here.
      if (entry->flags & 0x40) {
        RefuseStrongEncryption();
        return 0;
      }
    } else if (id == EXTRA_AES) {
      if (size >= 7) {
        entry->aesStrength = data[4];
        entry->method = GetU16(data + 5);
      }
    }
    cursor += (DWORD)size + 4;
  }
  return 1;
}

int ReadLocalHeader(EntryHeader *entry, BYTE *headerBuffer) {
  g_localHeaderStart = (DWORD)ftell(g_archiveFile) - 4;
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

  if (fread(g_rawName, 1, entry->nameLength, g_archiveFile) < entry->nameLength)
    return 0;
  g_rawName[entry->nameLength] = 0;

  if (entry->extraLength) {
    // Only the first HEADER_BUFFER_SIZE bytes of a longer block are examined; the rest is read past.
    DWORD examined = entry->extraLength < HEADER_BUFFER_SIZE ? entry->extraLength : (DWORD)HEADER_BUFFER_SIZE;
    if (fread(headerBuffer, 1, examined, g_archiveFile) < examined)
      return 0;
    if (!ReadExtraBlock(entry, headerBuffer, examined))
      return 0;
    DWORD rest = entry->extraLength - examined;
    while (rest) {
      DWORD chunk = rest < HEADER_BUFFER_SIZE ? rest : (DWORD)HEADER_BUFFER_SIZE;
      if (fread(headerBuffer, 1, chunk, g_archiveFile) < chunk)
        return 0;
      rest -= chunk;
    }
  }

  if (!entry->modified.dwLowDateTime && !entry->modified.dwHighDateTime) {
    FILETIME local;
    if (DosDateTimeToFileTime(entry->dosDate, entry->dosTime, &local))
      LocalFileTimeToFileTime(&local, &entry->modified);
  }

  long dataStart = ftell(g_archiveFile);
  entry->attributes = ReadCentralHeader(entry, headerBuffer);
  fseek(g_archiveFile, dataStart, SEEK_SET);
  return 1;
}

int ReadNextEntry(EntryHeader *entry, BYTE *scanWindow) {
  static BYTE headerBuffer[HEADER_BUFFER_SIZE];
  for (;;) {
    long windowStart = ftell(g_archiveFile);
    size_t count = fread(scanWindow, 1, SCAN_WINDOW_SIZE, g_archiveFile);
    if (count <= SCAN_OVERLAP)
      return 0;
    for (size_t i = 0; i < count - SCAN_OVERLAP; i++) {
      if (!IsSignature(scanWindow + i, KIND_LOCAL))
        continue;
      long after = ftell(g_archiveFile);
      fseek(g_archiveFile, windowStart + (long)i + 4, SEEK_SET);
      if (ReadLocalHeader(entry, headerBuffer))
        return 1;
      fseek(g_archiveFile, after, SEEK_SET);
    }
    fseek(g_archiveFile, -SCAN_OVERLAP, SEEK_CUR);
  }
}
