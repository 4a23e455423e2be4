// Decompression: the byte and bit inputs, the output sink with its CRC-32, the stored copy, and the
// decoder of every method. Builds without any window code: the sink's only contact with the progress
// dialog is its SendMessageA of the progress message.
#pragma once

#include "platform/platform.h"

enum {
  WORK_BUFFER_SIZE = 131072,
  STORED_CHUNK_SIZE = 65536,
  // Ring window of Unreduce and Explode, at the start of the work buffer.
  LEGACY_WINDOW_SIZE = 16384,
};

extern FILE *g_outputFile;
extern DWORD g_outputCrc;
// Set by WriteOutput or FlushOutput when bytes could not be written whole (the CRC already took them in,
// so only this flag tells the worker that the file is short). Never cleared here: the worker clears it
// with g_outputCrc before each entry and fails an entry that set it.
extern LONG g_outputFailed;
// The platform's error code of the failed write that set g_outputFailed (never 0 then); 0 when the
// entry failed otherwise (Inflate without memory). Cleared by the worker with g_outputFailed.
extern DWORD g_outputError;
extern DWORD g_crcTable[256];
extern DWORD g_bitBuffer;
extern LONG g_bitCount;
extern LONG g_inputExhausted;

// Fills g_crcTable (the worker does it once, before the first entry).
void BuildCrcTable(void);
DWORD UpdateCrc32(DWORD crc, const BYTE *data, DWORD length);

// The progress bar's visible step in its units (1024 bytes of archive position): the progress dialog sets
// it, and resets what the sink counts as shown, before the worker starts. 0 (no bar to judge by) sends
// every position.
enum {
  PROGRESS_INTERVAL_MS = 100,
};
extern LONG g_progressStep;
void SetProgressStep(LONG step);
// Sends the position if it is due (see output_sink.cpp), else keeps it as pending.
void ReportProgress(LONG position);
// Sends the pending position unless the bar shows it already: the worker calls it after each entry's
// data, so that the bar stands where every message would have put it whenever a question or a box comes.
void FlushProgress(void);

LONG ReadEntryBytes(BYTE *buffer, DWORD count);
LONG WriteOutput(const BYTE *data, DWORD length);
// Writes what WriteOutput gathered of short pieces (a failed write flags the entry as WriteOutput does)
// and empties the gathering: after each entry's data, before the file's size is taken.
void FlushOutput(void);
void CopyStored(ULONGLONG uncompressedSize, ULONGLONG compressedSize, BYTE *workBuffer);
void ResetBitInput(void);
DWORD ReadBits(int n);

// The decoders (methods 1, 2 to 5, 6, 8 and 9). Sizes are 64-bit, as Zip64 entries carry them.
void Unshrink(ULONGLONG uncompressedSize, ULONGLONG compressedSize, BYTE *workBuffer);
LONG Unreduce(ULONGLONG uncompressedSize, ULONGLONG compressedSize, int factor, BYTE *workBuffer);
LONG Explode(ULONGLONG uncompressedSize, ULONGLONG compressedSize, int dictionaryFlag, int treesFlag,
             BYTE *workBuffer);
void InflateEntry(int deflate64);
