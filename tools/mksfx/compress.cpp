// Deflate and the CRC-32 of file contents through a well-kept library, none of our own: libdeflate on
// Linux (whole buffers, the file mapped into memory, levels 1 to 12), zlib on Windows (Debian's build
// for mingw-w64; streamed, so that a 32-bit mksfx.exe never holds a whole large file; levels 1 to 9,
// its best standing in for 10 to 12). A file whose deflated form would not be smaller is stored, and
// the compression of such a file stops as soon as that is certain.
#include "pack.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <zlib.h>
#else
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mksfx {

#ifdef _WIN32

struct Compressor {
  z_stream stream;
};

uint32_t ContentCrc32(uint32_t crc, const uint8_t *data, size_t length) {
  while (length > 0) {
    uInt piece = length > 0x40000000 ? 0x40000000 : static_cast<uInt>(length);
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    length -= piece;
  }
  return crc;
}

std::string DeflateLibrary() { return std::string("zlib ") + zlibVersion(); }

Compressor *NewCompressor(int level) {
  Compressor *c = new Compressor();
  // Raw Deflate (no zlib header), the largest window and the most memory for matches.
  if (deflateInit2(&c->stream, level > 9 ? 9 : level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete c;
    Fail("cannot set up zlib's compressor");
  }
  return c;
}

void FreeCompressor(Compressor *c) {
  deflateEnd(&c->stream);
  delete c;
}

bool DeflateFile(Compressor *c, const Path &path, uint64_t size, Bytes &out, uint32_t &crc) {
  out.clear();
  crc = 0;
  if (size == 0)
    return false;
  std::FILE *file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr)
    Fail(Display(path) + ": cannot open: " + std::strerror(errno));
  deflateReset(&c->stream);
  Bytes input(1 << 20);
  Bytes piece(1 << 20);
  uint64_t read = 0;
  for (;;) {
    size_t n = std::fread(input.data(), 1, input.size(), file);
    if (n == 0 && std::ferror(file)) {
      std::fclose(file);
      Fail(Display(path) + ": cannot read: " + std::strerror(errno));
    }
    read += n;
    crc = ContentCrc32(crc, input.data(), n);
    bool last = n < input.size();
    c->stream.next_in = input.data();
    c->stream.avail_in = static_cast<uInt>(n);
    do {
      c->stream.next_out = piece.data();
      c->stream.avail_out = static_cast<uInt>(piece.size());
      deflate(&c->stream, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), piece.data(), piece.data() + (piece.size() - c->stream.avail_out));
    } while (c->stream.avail_out == 0);
    // Not smaller, whatever follows: the file is stored, and read again as it is written.
    if (out.size() >= size) {
      std::fclose(file);
      out.clear();
      out.shrink_to_fit();
      return false;
    }
    if (last)
      break;
  }
  std::fclose(file);
  if (read != size)
    Fail(Display(path) + ": changed while it was packed (" + std::to_string(size) + " bytes before, " +
         std::to_string(read) + " now)");
  return true;
}

#else

struct Compressor {
  libdeflate_compressor *compressor;
};

uint32_t ContentCrc32(uint32_t crc, const uint8_t *data, size_t length) {
  return libdeflate_crc32(crc, data, length);
}

std::string DeflateLibrary() { return std::string("libdeflate ") + LIBDEFLATE_VERSION_STRING; }

Compressor *NewCompressor(int level) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(level);
  if (c == nullptr)
    Fail("cannot set up libdeflate's compressor at level " + std::to_string(level));
  return new Compressor{c};
}

void FreeCompressor(Compressor *c) {
  libdeflate_free_compressor(c->compressor);
  delete c;
}

bool DeflateFile(Compressor *c, const Path &path, uint64_t size, Bytes &out, uint32_t &crc) {
  out.clear();
  crc = 0;
  if (size == 0)
    return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    Fail(Display(path) + ": cannot open: " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != size) {
    close(fd);
    Fail(Display(path) + ": changed while it was packed (its size is no longer " + std::to_string(size) +
         ")");
  }
  void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  int mapError = errno;
  close(fd);
  if (map == MAP_FAILED)
    Fail(Display(path) + ": cannot map it into memory: " + std::strerror(mapError));
  const uint8_t *data = static_cast<const uint8_t *>(map);
  madvise(map, size, MADV_SEQUENTIAL);
  crc = libdeflate_crc32(0, data, size);
  // Room for one byte less than the input: libdeflate gives up (0) when the result does not fit.
  size_t room = static_cast<size_t>(size - 1);
  uint8_t *buffer = room ? static_cast<uint8_t *>(std::malloc(room)) : nullptr;
  size_t n = 0;
  if (buffer != nullptr)
    n = libdeflate_deflate_compress(c->compressor, data, static_cast<size_t>(size), buffer, room);
  munmap(map, size);
  if (room != 0 && buffer == nullptr)
    Fail(Display(path) + ": not enough memory to compress it");
  if (n != 0)
    out.assign(buffer, buffer + n);
  std::free(buffer);
  return n != 0;
}

#endif

} // namespace mksfx
