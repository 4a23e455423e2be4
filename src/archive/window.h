// The mapped archive window: a read-only mapping of the archive file seen through one view of at most
// ten allocation granules that moves forward as Inflate consumes bytes. Inflate reads one byte per call,
// so the common case of ReadArchiveWindow (the byte is inside the current view) is inline here: a bounds
// test and an increment. Everything else (remaps, the end of the file, a missing view) is out of line.
// Used on the worker thread only.
#pragma once

#include "platform/platform.h"

enum {
  ARCHIVE_WINDOW_GRANULES = 10,
};

extern DWORD g_windowSize;
extern DWORD g_allocationGranularity;
extern HANDLE g_windowMapping;
extern BYTE *g_windowView;
// File offsets are 64-bit: archives named on the command line may be Zip64 archives of any size. The
// cursor (the file offset of the next byte) is not counted separately: it is the view's start plus the
// view offset, so that handing out a byte moves one 32-bit value.
extern ULONGLONG g_windowFileSize;
extern ULONGLONG g_windowViewStart;
extern DWORD g_windowViewOffset;
extern LONG g_windowPastEnd;
// View offset up to which bytes are handed out without further tests: the length of the current view
// (0 when there is none).
extern DWORD g_windowViewLimit;
// Handed out instead of file data past the end of the file; always 0.
extern const BYTE g_windowFallbackByte;

int OpenArchiveWindow(const WCHAR *path);
int SeekArchiveWindow(ULONGLONG offset);
void CloseArchiveWindow(void);
BYTE *ReadArchiveWindowSlow(DWORD count, DWORD *place);

// The file offset of the next byte to hand out.
inline ULONGLONG ArchiveWindowCursor(void) { return g_windowViewStart + g_windowViewOffset; }

// A pointer to count bytes at the cursor, the cursor advanced by count; the fallback byte past the end
// of the file (g_windowPastEnd set, 0 stored in *place when given); none when no view can supply them.
inline BYTE *ReadArchiveWindow(DWORD count, DWORD *place) {
  DWORD offset = g_windowViewOffset;
  if (count == 1 && offset < g_windowViewLimit) {
    g_windowViewOffset = offset + 1;
    return g_windowView + offset;
  }
  return ReadArchiveWindowSlow(count, place);
}
