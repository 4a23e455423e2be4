// The output sink: every decompressed byte of every method reaches the entry's output file through
// WriteOutput, which keeps the entry's running CRC-32 and moves the progress bar by the read position of
// the archive stream. Bounds: one block per call, no buffering of its own; a set cancel state writes
// nothing more. The progress messages are coalesced to what the bar can show (ReportProgress).
#include "decompress/decompress.h"
#include "extract/extract.h"

FILE *g_outputFile;
DWORD g_outputCrc;
LONG g_outputFailed;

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

LONG WriteOutput(const BYTE *data, DWORD length) {
  if (g_cancelState != 0)
    return -1;
  // The CRC covers the block as the decoder produced it, before the write can fail.
  g_outputCrc = UpdateCrc32(g_outputCrc, data, length);
  if (fwrite(data, 1, length, g_outputFile) != length) {
    // The CRC already took the block in, so a comparison alone would pass a short file: the flag lets
    // the worker fail the entry.
    g_outputFailed = 1;
    return -1;
  }
  ReportProgress((LONG)(ftell(g_archiveFile) / 1024));
  return (LONG)length;
}
