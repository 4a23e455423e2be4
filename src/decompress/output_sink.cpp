// The output sink: every decompressed byte of every method reaches the entry's output file through
// WriteOutput, which keeps the entry's running CRC-32 and moves the progress bar by the read position of
// the archive stream. Bounds: one block per call, no buffering of its own; a set cancel state, or a write
// that failed earlier in the entry, writes nothing more.
#include <errno.h>

#include "decompress/decompress.h"
#include "extract/extract.h"

FILE *g_outputFile;
DWORD g_outputCrc;
LONG g_outputFailed;
DWORD g_outputError;

void NoteWriteError(void) {
  // A full disk shows as the runtime's ENOSPC (a write that the platform cut short sets no last error);
  // anything else leaves the platform's own code as the last error, and a failure without one still
  // counts as a write error.
  DWORD code = errno == ENOSPC ? (DWORD)ERROR_DISK_FULL : GetLastError();
  g_outputError = code ? code : ERROR_WRITE_FAULT;
  g_outputFailed = 1;
}

LONG WriteOutput(const BYTE *data, DWORD length) {
  // After a failed write the entry is lost whatever follows: nothing more goes to the file.
  if (g_cancelState != 0 || g_outputFailed)
    return -1;
  // The CRC covers the block as the decoder produced it, before the write can fail.
  g_outputCrc = UpdateCrc32(g_outputCrc, data, length);
  if (fwrite(data, 1, length, g_outputFile) != length) {
    // The CRC already took the block in, so a comparison alone would pass a short file: the flag lets
    // the worker fail the entry, and the code tells the user why.
    NoteWriteError();
    return -1;
  }
  SendMessageA(g_progressWindow, PROGRESS_MESSAGE, 0, (LPARAM)(ftell(g_archiveFile) / 1024));
  return (LONG)length;
}
