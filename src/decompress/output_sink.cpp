// The output sink: every decompressed byte of every method reaches the entry's output file through
// WriteOutput, which keeps the entry's running CRC-32 and moves the progress bar by the read position of
// the archive stream. Bounds: a block is written through the stream's own handle, never through the
// stream's buffer; short pieces are gathered into a buffer of the sink's own first, which FlushOutput
// empties at the entry's end; a set cancel state, or a write that failed earlier in the entry, writes
// nothing more. The progress messages are coalesced to what the bar can show (ReportProgress).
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

LONG g_progressStep;
static LONG g_progressShown;
static LONG g_progressPending;
static DWORD g_progressShownAt;

void SetProgressStep(LONG step) {
  g_progressStep = step;
  g_progressShown = 0;
  g_progressPending = 0;
  g_progressShownAt = GetTickCount();
}

static void SendProgress(LONG position) {
  SendMessageA(g_progressWindow, PROGRESS_MESSAGE, 0, (LPARAM)position);
  g_progressShown = position;
}

// Every message is synchronous, a round trip to the dialog's thread (under Wine several requests to its
// server), while the bar can only move by whole pixels. So a position is sent when it moves the bar by at
// least one visible step from the position shown, or when PROGRESS_INTERVAL_MS have passed since the last
// message; any other position is kept as pending, and FlushProgress sends the last one. A position the
// bar already shows changes nothing and is not sent again. Without a bar's step (0) every position is
// sent, as each write used to.
void ReportProgress(LONG position) {
  g_progressPending = position;
  if (!g_progressStep) {
    SendProgress(position);
    return;
  }
  LONG moved = position - g_progressShown;
  if (moved < 0)
    moved = -moved;
  if (!moved)
    return;
  DWORD now = GetTickCount();
  if (moved >= g_progressStep || now - g_progressShownAt >= PROGRESS_INTERVAL_MS) {
    SendProgress(position);
    g_progressShownAt = now;
  }
}

void FlushProgress(void) {
  if (g_progressStep && g_progressPending != g_progressShown) {
    SendProgress(g_progressPending);
    g_progressShownAt = GetTickCount();
  }
}

// Unshrink hands over one string per code, a few bytes each: one system call apiece would cost more than
// the decoding. Pieces shorter than the buffer are gathered and written together when the next one would
// not fit and at the entry's end; a whole window goes out at once, after what was gathered before it.
enum {
  OUTPUT_GATHER_SIZE = 8192,
};
static BYTE g_outputGathered[OUTPUT_GATHER_SIZE];
static DWORD g_outputGatheredLength;

// Writes a block, or what was gathered, and flags the entry as lost if it cannot be written whole.
static int WriteOrFail(const BYTE *data, DWORD length) {
  if (WriteWhole(data, length))
    return 1;
  // The CRC already took the block in, so a comparison alone would pass a short file: the flag lets the
  // worker fail the entry, and g_outputError tells the user why.
  if (g_outputError == 0)
    g_outputError = ERROR_WRITE_FAULT;
  g_outputFailed = 1;
  return 0;
}

static int WriteGathered(void) {
  DWORD length = g_outputGatheredLength;
  g_outputGatheredLength = 0;
  return length == 0 || WriteOrFail(g_outputGathered, length);
}

// Gathered pieces were taken before any cancel, as each used to be written at once: they still go to the
// file, so that the file ends where it did. After a failed write nothing more goes there.
void FlushOutput(void) {
  if (g_outputFailed)
    g_outputGatheredLength = 0;
  else
    WriteGathered();
}

LONG WriteOutput(const BYTE *data, DWORD length) {
  // After a failed write the entry is lost whatever follows: nothing more goes to the file.
  if (g_cancelState != 0 || g_outputFailed)
    return -1;
  // The CRC covers the block as the decoder produced it, before the write can fail.
  g_outputCrc = UpdateCrc32(g_outputCrc, data, length);
  if (length < OUTPUT_GATHER_SIZE) {
    if (g_outputGatheredLength + length > OUTPUT_GATHER_SIZE && !WriteGathered())
      return -1;
    memcpy(g_outputGathered + g_outputGatheredLength, data, length);
    g_outputGatheredLength += length;
  } else if (!WriteGathered() || !WriteOrFail(data, length)) {
    return -1;
  }
  // In 1024-byte units the position of any file up to 2 TiB fits the message's 32 bits.
  ReportProgress((LONG)(_ftelli64(g_archiveFile) / 1024));
  return (LONG)length;
}
