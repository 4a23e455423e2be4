// Icon files for the builder's tests. PNG images carry their pixels in stored (uncompressed) deflate
// blocks: a valid stream for every PNG reader, made without a compressor.
#include "icon_files.h"
#include "legacy_codecs.h"

#include <algorithm>
#include <string>

namespace sfxtest {

namespace {

void Put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutBig32(Bytes &b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    b.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t PaletteColour(const IconImageShape &shape, uint32_t index) {
  uint32_t r = (index * 53 + shape.seed * 17) & 0xFF, g = (index * 97 + 40) & 0xFF,
           b = (index * 29 + 200) & 0xFF;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

uint32_t PaletteIndex(const IconImageShape &shape, int x, int y) {
  return static_cast<uint32_t>(x + 3 * y + shape.seed) % (1u << shape.bits);
}

void Chunk(Bytes &png, const char *type, const Bytes &data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBig32(png, Crc32(Bytes(png.begin() + static_cast<std::ptrdiff_t>(start), png.end())));
}

Bytes MakePng(const IconImageShape &shape) {
  Bytes raw;
  for (int y = 0; y < shape.size; ++y) {
    raw.push_back(0); // no filter
    for (int x = 0; x < shape.size; ++x) {
      uint32_t argb = IconPixel(shape, x, y);
      raw.push_back(static_cast<uint8_t>(argb >> 16));
      raw.push_back(static_cast<uint8_t>(argb >> 8));
      raw.push_back(static_cast<uint8_t>(argb));
      raw.push_back(static_cast<uint8_t>(argb >> 24));
    }
  }
  Bytes zlib = {0x78, 0x01};
  for (size_t at = 0; at < raw.size();) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    zlib.push_back(at + n == raw.size() ? 1 : 0);
    Put16(zlib, static_cast<uint32_t>(n));
    Put16(zlib, static_cast<uint32_t>(~n & 0xFFFF));
    zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(zlib, (b << 16) | a);

  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  PutBig32(header, static_cast<uint32_t>(shape.size));
  PutBig32(header, static_cast<uint32_t>(shape.size));
  header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits per sample, RGBA
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", zlib);
  Chunk(png, "IEND", {});
  return png;
}

Bytes MakeBitmap(const IconImageShape &shape) {
  Bytes b;
  int n = shape.size;
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(n));
  Put32(b, static_cast<uint32_t>(2 * n)); // colours above, mask below
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(shape.bits));
  for (int i = 0; i < 6; ++i)
    Put32(b, 0);
  if (shape.bits <= 8)
    for (uint32_t i = 0; i < (1u << shape.bits); ++i)
      Put32(b, PaletteColour(shape, i) & 0xFFFFFF);
  size_t colourRow = (static_cast<size_t>(n) * shape.bits + 31) / 32 * 4, maskRow = (n + 31) / 32 * 4;
  // Rows from the bottom up.
  for (int y = n - 1; y >= 0; --y) {
    Bytes row(colourRow, 0);
    for (int x = 0; x < n; ++x) {
      uint32_t argb = IconPixel(shape, x, y);
      switch (shape.bits) {
      case 4:
        row[x / 2] |= static_cast<uint8_t>(PaletteIndex(shape, x, y) << (x % 2 ? 0 : 4));
        break;
      case 8:
        row[x] = static_cast<uint8_t>(PaletteIndex(shape, x, y));
        break;
      default:
        for (int k = 0; k < shape.bits / 8; ++k)
          row[x * (shape.bits / 8) + k] = static_cast<uint8_t>(argb >> (8 * k));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  b.insert(b.end(), maskRow * n, 0); // every pixel opaque
  return b;
}

uint32_t U16(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

} // namespace

uint32_t IconPixel(const IconImageShape &shape, int x, int y) {
  if (!shape.png && shape.bits <= 8)
    return PaletteColour(shape, PaletteIndex(shape, x, y));
  uint32_t r = (x * 255 / shape.size + shape.seed * 31) & 0xFF, g = (y * 255 / shape.size) & 0xFF,
           b = ((x ^ y) * 7 + shape.seed) & 0xFF;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

Bytes MakeIconImage(const IconImageShape &shape) { return shape.png ? MakePng(shape) : MakeBitmap(shape); }

Bytes MakeIconFile(const std::vector<IconImageShape> &shapes) {
  Bytes ico;
  Put16(ico, 0);
  Put16(ico, 1);
  Put16(ico, static_cast<uint32_t>(shapes.size()));
  std::vector<Bytes> images;
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(shapes.size());
  for (const IconImageShape &shape : shapes) {
    images.push_back(MakeIconImage(shape));
    ico.push_back(static_cast<uint8_t>(shape.size & 0xFF)); // 256 is written as 0
    ico.push_back(static_cast<uint8_t>(shape.size & 0xFF));
    ico.push_back(static_cast<uint8_t>(!shape.png && shape.bits < 8 ? 1 << shape.bits : 0));
    ico.push_back(0);
    Put16(ico, 1);
    Put16(ico, static_cast<uint32_t>(shape.bits));
    Put32(ico, static_cast<uint32_t>(images.back().size()));
    Put32(ico, offset);
    offset += static_cast<uint32_t>(images.back().size());
  }
  for (const Bytes &image : images)
    ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

std::vector<IconFileImage> ReadIconImages(const Bytes &ico) {
  std::vector<IconFileImage> images;
  if (ico.size() < 6)
    return images;
  uint32_t count = U16(ico, 4);
  if (6 + 16ull * count > ico.size())
    return images;
  for (uint32_t i = 0; i < count; ++i) {
    size_t e = 6 + 16 * i;
    uint64_t size = U32(ico, e + 8), offset = U32(ico, e + 12);
    if (offset + size > ico.size())
      return {};
    images.push_back(
        {Bytes(ico.begin() + static_cast<long>(e), ico.begin() + static_cast<long>(e + 12)),
         Bytes(ico.begin() + static_cast<long>(offset), ico.begin() + static_cast<long>(offset + size))});
  }
  return images;
}

} // namespace sfxtest
