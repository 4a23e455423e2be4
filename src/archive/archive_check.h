// The archive check: the CRC-32 of the payload archive, from the first byte behind the settings block to
// the end of the file (or to the start of a code-signing certificate table that ends the file), compared
// with the value stored in the settings block. The rules of the covered range are shared with the builder,
// which reports the same CRC-32 for a file.
#pragma once

#include "platform/platform.h"

enum {
  ARCHIVE_CHECK_BLOCK_SIZE = 2048,
  ARCHIVE_CHECK_PROGRESS_UNIT = 102400,
  // Signing tools put the certificate table on an 8-byte boundary, behind up to 7 zero bytes.
  CERTIFICATE_TABLE_ALIGNMENT = 8,
};

// The check's own table, built by the rule of ZIP's CRC-32 (reflected polynomial 0xEDB88320).
void BuildArchiveCrcTable(DWORD *table);
// Runs bytes through the register (not inverted: starts at 0xFFFFFFFF, the CRC is its inverse).
DWORD UpdateArchiveCrcRegister(const DWORD *table, DWORD reg, const BYTE *data, DWORD length);

// Where the covered bytes end, given the headers of the file's PE image (as loaded, or the file's first
// bytes), the file size and the first covered byte: the start of the certificate table that the image's
// security directory points at when that table lies behind `start` and ends exactly at the end of the
// file; otherwise the end of the file.
DWORD ArchiveCheckEnd(const BYTE *image, DWORD fileSize, DWORD start);
// Where the bytes that may be a signing tool's alignment padding begin: up to 7 bytes in front of an
// aligned certificate table (never before `start`); `end` itself when there is no table.
DWORD ArchivePaddingStart(DWORD start, DWORD end, DWORD fileSize);
// The CRC-32 once the last bytes in front of a certificate table (`tail`, from ArchivePaddingStart to
// the table) have gone through the register. Zero bytes directly in front of the table may be padding
// that the signing tool added behind the original end of the file: a CRC-32 that stops before such zero
// bytes counts too, and is returned when it equals `expected`. Otherwise the CRC-32 of every byte.
DWORD FinishArchiveCrc(const DWORD *table, DWORD reg, const BYTE *tail, DWORD tailLength, DWORD expected);

// Dialog 103 while the check reads (archive_check_win.cpp; on Linux the scripted desktop records it).
HWND OpenArchiveCheckDialog(HINSTANCE instance);
void SetArchiveCheckRange(HWND dialog, LONG range);
// Sets the bar and lets the dialog take at most one waiting message.
void StepArchiveCheckDialog(HWND dialog, DWORD position);
void CloseArchiveCheckDialog(HWND dialog);
