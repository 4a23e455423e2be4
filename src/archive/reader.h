// Archive directory reader: finds the end-of-central-directory record and delivers the archive's entries
// one at a time, driven by the local headers and paired in order with the central directory headers.
#pragma once

#include "platform/platform.h"

enum {
  ENTRY_NAME_UNITS = 520,
  SCAN_WINDOW_SIZE = 1024,
  END_RECORD_WINDOW_SIZE = 256,
  HEADER_BUFFER_SIZE = 2048,
  // The longest name the local header's 16-bit length can give.
  MAX_ENTRY_NAME_BYTES = 65535,
};

// One entry as the worker sees it. Zeroed before each local header is read.
struct EntryHeader {
  WORD versionNeeded;
  WORD flags;
  WORD method; // the actual method, also for AES entries
  WORD dosTime;
  WORD dosDate;
  DWORD crc32;                // from the central header when the local one holds 0
  ULONGLONG compressedSize;   // idem; includes any encryption header; Zip64's where the field holds -1
  ULONGLONG uncompressedSize; // idem
  WORD nameLength;
  WORD extraLength;
  DWORD attributes;  // low byte of the external attributes without bit 3; 0 without a central header
  DWORD aesStrength; // 0, or 1 to 3 from the AES extra field
  WCHAR name[ENTRY_NAME_UNITS];
  FILETIME modified; // UTC
  // Set when the decoded name does not fit `name` (more than ENTRY_NAME_UNITS - 1 units): `name` then
  // holds its beginning and an ellipsis, and the worker refuses the entry.
  DWORD nameTooLong;
  // Set when the local header's name differs from that of a central header paired with it only by its
  // place in the directory: which of the two names the entry is cannot be told, and the worker refuses it.
  DWORD nameMismatch;
  // Set for an encrypted entry whose cipher is not the traditional one or AES (PKWARE's strong encryption,
  // or a header masked for an encrypted central directory): the worker skips it with its own message.
  DWORD unsupportedEncryption;
};

// What an extra block says beyond the sizes: the times (NTFS, and the extended timestamp's modification
// time in seconds since 1970, UTC) and the Unicode path field (its UTF-8 name, and the CRC-32 of the
// header's raw name it was written for).
struct ExtraFacts {
  DWORD haveNtfsTime;
  FILETIME ntfsTime;
  DWORD haveUnixTime;
  DWORD unixTime;
  DWORD haveUnicodeName;
  DWORD unicodeNameCrc;
  DWORD unicodeNameLength;
  BYTE unicodeName[HEADER_BUFFER_SIZE];
};

// The fixed part of the central directory header paired with the current entry, its sizes, offset and
// disk taken from the Zip64 extra field where their fields hold -1.
struct CentralHeader {
  BYTE versionMadeBy;
  BYTE hostSystem; // 3 = Unix
  BYTE versionNeeded[2];
  WORD flags;
  WORD method;
  DWORD dosTimeDate; // time in the low half, date in the high half
  DWORD crc32;
  ULONGLONG compressedSize;
  ULONGLONG uncompressedSize;
  DWORD nameLength;
  DWORD extraLength;
  DWORD commentLength;
  DWORD diskNumberStart;
  DWORD internalAttributes;
  DWORD externalAttributes;
  ULONGLONG localHeaderOffset;
};

extern CentralHeader g_centralHeader;
extern ULONGLONG g_centralDirOffset;
// How far the archive lies behind the place its own offsets say (bytes joined in front of it without
// moving them), as the end record's position shows; 0 for an archive whose offsets hold.
extern ULONGLONG g_archiveBias;

// Finds the end record (and the Zip64 end record its locator names); returns where the central directory
// starts (also kept in g_centralDirOffset) and leaves g_archiveFile at offset 0, or returns 0 when there is
// none or the archive cannot be read (a damaged Zip64 record, several disks, no directory where the
// record says). An encrypted directory cannot be paired with: its place is returned, g_centralDirOffset
// is 0, and the entries are walked by their local headers alone.
ULONGLONG LocateCentralDirectory(void);
// Scans forward from the stream's position for the next entry; 1 with the stream at the entry's data,
// 0 when the stream holds no further entry. scanWindow must hold SCAN_WINDOW_SIZE bytes.
int ReadNextEntry(EntryHeader *entry, BYTE *scanWindow);

// Steps of the walk, visible for tests.
int ReadLocalHeader(EntryHeader *entry, BYTE *headerBuffer);
DWORD ReadCentralHeader(EntryHeader *entry, BYTE *headerBuffer);
// Walks a central header's extra block once and takes what the header needs from it (the Zip64 sizes,
// offset and disk in place of the fields that hold -1), and the times and Unicode name into facts.
void ReadCentralExtraBlock(CentralHeader *header, ExtraFacts *facts, const BYTE *block, DWORD length);
int IsLikelyUtf8(const BYTE *name);
int CountLeadingOnes(BYTE value);
void ReplaceReservedChars(WCHAR *name);
