// The archive check: CheckArchiveCrc reads the program's own file from the first byte behind the settings
// block to the end of the covered range in blocks of 2048 bytes, behind dialog 103, and compares the CRC-32
// with the stored one; a mismatch is reported with string 8 under the caption "Warning". Also the rules of
// the covered range, which the builder shares. The dialog itself lives in archive_check_win.cpp.
//
// A signed self-extracting file carries a certificate table behind the payload archive, which the signing
// tool added after the builder had stored the CRC-32: that table, and the zero bytes that align it, are not
// part of the payload and are left out. Everything else behind the settings block is covered, so any
// changed byte of the archive, or anything appended behind a table, still fails the check.
#include "archive/archive_check.h"

#include "extract/extract.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"

enum {
  PE_OFFSET_FIELD = 0x3C,
  OPTIONAL_HEADER = 24,
  OPTIONAL_MAGIC_PE32 = 0x10B,
  DIRECTORY_COUNT_FIELD = 92,
  DIRECTORIES = 96,
  SECURITY_DIRECTORY = 4,
  DIRECTORY_SIZE = 8,
  MESSAGE_CHARS = 1024,
  STRING_CHARS = 256,
};

static DWORD ReadU16(const BYTE *p) { return (DWORD)p[0] | ((DWORD)p[1] << 8); }

static DWORD ReadU32(const BYTE *p) {
  return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

void BuildArchiveCrcTable(DWORD *table) {
  for (DWORD i = 0; i < 256; ++i) {
    DWORD value = i;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
}

DWORD UpdateArchiveCrcRegister(const DWORD *table, DWORD reg, const BYTE *data, DWORD length) {
  for (DWORD i = 0; i < length; ++i)
    reg = (reg >> 8) ^ table[(reg ^ data[i]) & 0xFF];
  return reg;
}

// The headers are those FindOverlayOffset reads (the PE header offset as 16 bits): the security directory
// lies in the fixed optional header, in front of the section table.
DWORD ArchiveCheckEnd(const BYTE *image, DWORD fileSize, DWORD start) {
  const BYTE *optional = image + ReadU16(image + PE_OFFSET_FIELD) + OPTIONAL_HEADER;
  if (ReadU16(optional) != OPTIONAL_MAGIC_PE32 ||
      ReadU32(optional + DIRECTORY_COUNT_FIELD) <= SECURITY_DIRECTORY)
    return fileSize;
  const BYTE *security = optional + DIRECTORIES + SECURITY_DIRECTORY * DIRECTORY_SIZE;
  // The security directory holds a file offset, not an address in the loaded image.
  DWORD tableStart = ReadU32(security);
  DWORD tableSize = ReadU32(security + 4);
  if (tableSize == 0 || tableStart < start || tableStart > fileSize || fileSize - tableStart != tableSize)
    return fileSize;
  return tableStart;
}

DWORD ArchivePaddingStart(DWORD start, DWORD end, DWORD fileSize) {
  if (end >= fileSize || end % CERTIFICATE_TABLE_ALIGNMENT != 0)
    return end;
  // A table found by ArchiveCheckEnd never begins before `start`.
  return end - start > CERTIFICATE_TABLE_ALIGNMENT - 1 ? end - (CERTIFICATE_TABLE_ALIGNMENT - 1) : start;
}

DWORD FinishArchiveCrc(const DWORD *table, DWORD reg, const BYTE *tail, DWORD tailLength, DWORD expected) {
  DWORD registers[CERTIFICATE_TABLE_ALIGNMENT];
  if (tailLength > CERTIFICATE_TABLE_ALIGNMENT - 1)
    tailLength = CERTIFICATE_TABLE_ALIGNMENT - 1;
  for (DWORD i = 0; i < tailLength; ++i) {
    registers[i] = reg;
    reg = UpdateArchiveCrcRegister(table, reg, tail + i, 1);
  }
  DWORD whole = ~reg;
  if (whole == expected)
    return whole;
  // Shorter ends, each followed by nothing but zero bytes up to the table.
  for (DWORD i = tailLength; i > 0 && tail[i - 1] == 0; --i)
    if (~registers[i - 1] == expected)
      return expected;
  return whole;
}

DWORD CheckArchiveCrc(HWND owner, HINSTANCE instance, DWORD expectedCrc) {
  static DWORD table[256];
  BuildArchiveCrcTable(table);
  DWORD reg = 0xFFFFFFFFu;

  static WCHAR ownPath[MAX_PATH];
  GetModuleFileNameW(instance, ownPath, MAX_PATH);
  FILE *file = OpenStream(ownPath, L"rb");
  if (file == NULL)
    return 0;
  // The program's own file: Windows starts no executable of 4 GiB or more, so its offsets fit 32 bits;
  // the runtime's 64-bit tell keeps sizes from 2 GiB on from reading as negative.
  _fseeki64(file, 0, SEEK_END);
  long long size = _ftelli64(file);
  _fseeki64(file, 0, SEEK_SET);
  DWORD fileSize = size > 0 ? (size > 0xFFFFFFFFll ? 0xFFFFFFFFu : (DWORD)size) : 0;

  // A quiet run checks without the dialog.
  HWND dialog = g_quiet ? NULL : OpenArchiveCheckDialog(instance);
  const BYTE *image = (const BYTE *)instance;
  DWORD start = FindOverlayOffset(image) + SETTINGS_BLOCK_SIZE;
  DWORD end = ArchiveCheckEnd(image, fileSize, start);
  if (end < start)
    end = start;
  DWORD paddingStart = ArchivePaddingStart(start, end, fileSize);
  _fseeki64(file, start, SEEK_SET);
  SetArchiveCheckRange(dialog, (LONG)((end - start) / ARCHIVE_CHECK_PROGRESS_UNIT));

  BYTE block[ARCHIVE_CHECK_BLOCK_SIZE];
  DWORD total = 0;
  // A read error ends the loop like the end of the file: the CRC-32 then covers fewer bytes and mismatches.
  while (start + total < paddingStart) {
    DWORD want = paddingStart - (start + total);
    if (want > ARCHIVE_CHECK_BLOCK_SIZE)
      want = ARCHIVE_CHECK_BLOCK_SIZE;
    size_t got = fread(block, 1, want, file);
    if (got == 0)
      break;
    reg = UpdateArchiveCrcRegister(table, reg, block, (DWORD)got);
    total += (DWORD)got;
    Sleep(0);
    StepArchiveCheckDialog(dialog, total / ARCHIVE_CHECK_PROGRESS_UNIT);
  }
  BYTE tail[CERTIFICATE_TABLE_ALIGNMENT];
  DWORD tailLength = 0;
  if (start + total == paddingStart && paddingStart < end) {
    tailLength = (DWORD)fread(tail, 1, end - paddingStart, file);
    total += tailLength;
    StepArchiveCheckDialog(dialog, total / ARCHIVE_CHECK_PROGRESS_UNIT);
  }
  fclose(file);
  CloseArchiveCheckDialog(dialog);

  DWORD crc = FinishArchiveCrc(table, reg, tail, tailLength, expectedCrc);
  if (expectedCrc == 0 || crc == expectedCrc)
    return crc;

  WCHAR format[STRING_CHARS];
  static WCHAR text[MESSAGE_CHARS];
  LoadStringW(instance, IDS_CRC_CHECK_ERROR, format, STRING_CHARS);
  wsprintfW(text, format, ownPath);
  ShowMessage(owner, text, L"Warning", MB_ICONERROR);
  return 0;
}
