// The output sink: every decompressed byte of every method reaches the entry's output file through
// WriteOutput, which keeps the entry's running CRC-32 and moves the progress bar by the read position of
// the archive stream. Bounds: one block per call, written through the stream's own handle with no
// buffering of its own or of the stream's; a set cancel state, or a write that failed earlier in the
// entry, writes nothing more.
#include "decompress/decompress.h"
#include "extract/extract.h"

FILE *g_outputFile;
DWORD g_outputCrc;
LONG g_outputFailed;
DWORD g_outputError;

// The block goes to the file by WriteFile on the stream's handle rather than by fwrite: a write that the
// disk cuts short succeeds with fewer bytes, and only the next call fails, with the platform's reason
// (ERROR_DISK_FULL for a full disk), which the runtime's fwrite does not keep. Nothing else writes to the
// stream, so no buffered byte is passed over, and ftell still finds the file's position.
static int WriteWhole(const BYTE *data, DWORD length) {
  HANDLE file = (HANDLE)_get_osfhandle(_fileno(g_outputFile));
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, length, &written, NULL)) {
      g_outputError = GetLastError();
      return 0;
    }
    if (written == 0) {
      g_outputError = ERROR_WRITE_FAULT; // a success that takes nothing would loop for ever
      return 0;
    }
    data += written;
    length -= written;
  }
  return 1;
}

LONG WriteOutput(const BYTE *data, DWORD length) {
  // After a failed write the entry is lost whatever follows: nothing more goes to the file.
  if (g_cancelState != 0 || g_outputFailed)
    return -1;
  // The CRC covers the block as the decoder produced it, before the write can fail.
  g_outputCrc = UpdateCrc32(g_outputCrc, data, length);
  if (!WriteWhole(data, length)) {
    // The CRC already took the block in, so a comparison alone would pass a short file: the flag lets
    // the worker fail the entry, and g_outputError tells the user why.
    if (g_outputError == 0)
      g_outputError = ERROR_WRITE_FAULT;
    g_outputFailed = 1;
    return -1;
  }
  SendMessageA(g_progressWindow, PROGRESS_MESSAGE, 0, (LPARAM)(ftell(g_archiveFile) / 1024));
  return (LONG)length;
}
