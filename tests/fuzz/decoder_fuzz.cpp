// One decoder on a raw stream, chosen at build time (FUZZ_DECODER): Inflate and Deflate64 through the
// mapped window, Unshrink, Unreduce with each factor and Explode with each flag combination through the
// byte input. Output goes through the real sink to /dev/null.
//
// Option bytes in front of the stream:
//   Inflate:  byte 0, bit 0 Deflate64; bit 1 the stream lies 7 bytes before the end of the first
//             640 KiB view, so that the window remaps at the real 64 KiB granularity
//   Unshrink, Unreduce, Explode: bytes 0-2 the entry's size (at most 256 KiB); Unreduce: byte 3 the
//             factor (1 to 4); Explode: byte 3 bit 0 the 8 KiB dictionary, bit 1 three trees
#include <cstdlib>

#include "archive/window.h"
#include "crypto/zipcrypto.h"
#include "decompress/decompress.h"
#include "decompress/inflate.h"
#include "extract/extract.h"
#include "fuzz_support.h"
#include "platform/host/desktop.h"

#define DECODER_INFLATE 1
#define DECODER_UNSHRINK 2
#define DECODER_UNREDUCE 3
#define DECODER_EXPLODE 4

#define VIEW_EDGE (10 * 65536 - 7)
#define MAX_ENTRY_SIZE (256 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MemoryFile plain = fuzz::MakeMemoryFile("stream");
  static fuzz::MemoryFile padded = fuzz::MakeMemoryFile("padded-stream");
  static FILE *sink = fopen("/dev/null", "wb");
  static bool once = (BuildCrcTable(), true);
  (void)once;

  DesktopReset();
  g_cancelState = 0;
  g_progressWindow = reinterpret_cast<HWND>(0x1006);
  g_outputFile = sink;
  g_outputCrc = 0;
  g_outputFailed = 0;
  SetupDecryption(NULL, NULL);

#if FUZZ_DECODER == DECODER_INFLATE
  fuzz::Options options(data, size, 1);
  bool atViewEdge = options.bytes[0] & 2;
  const fuzz::MemoryFile &file = atViewEdge ? padded : plain;
  size_t start = atViewEdge ? VIEW_EDGE : 0;
  fuzz::Fill(file, options.data, options.size, start);
  g_archiveFile = fopen(file.linuxPath.c_str(), "rb");
  if (!g_archiveFile)
    abort();
  if (OpenArchiveWindow(file.windowsPath.c_str())) {
    SeekArchiveWindow((DWORD)start);
    InflateEntry(options.bytes[0] & 1);
    CloseArchiveWindow();
  }
#else
  static BYTE *workBuffer = (BYTE *)malloc(WORK_BUFFER_SIZE);
  fuzz::Options options(data, size, 4);
  DWORD entrySize =
      (options.bytes[0] | (options.bytes[1] << 8) | (options.bytes[2] << 16)) % (MAX_ENTRY_SIZE + 1);
  fuzz::Fill(plain, options.data, options.size);
  g_archiveFile = fopen(plain.linuxPath.c_str(), "rb");
  if (!g_archiveFile)
    abort();
  DWORD packed = (DWORD)options.size;
#if FUZZ_DECODER == DECODER_UNSHRINK
  Unshrink(entrySize, packed, workBuffer);
#elif FUZZ_DECODER == DECODER_UNREDUCE
  Unreduce(entrySize, packed, 1 + options.bytes[3] % 4, workBuffer);
#elif FUZZ_DECODER == DECODER_EXPLODE
  Explode(entrySize, packed, options.bytes[3] & 1, (options.bytes[3] >> 1) & 1, workBuffer);
#else
#error FUZZ_DECODER names no decoder
#endif
#endif
  FlushOutput();
  fclose(g_archiveFile);
  g_archiveFile = nullptr;
  fflush(sink);
  return 0;
}
