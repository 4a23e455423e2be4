// The publisher's .ico file: its directory and images, checked before anything is built from them. An
// image is either a PNG stream (its header chunk checked) or a device-independent bitmap with its colour
// table, colour bits and transparency mask (its header and size checked). Pixels are not decoded.
#include "publisher.h"

#include <algorithm>

namespace mksfx {

namespace {

enum {
  ICON_DIRECTORY_SIZE = 6,
  ICON_ENTRY_SIZE = 16,
  BITMAP_HEADER_SIZE = 40,
  PNG_SIGNATURE_SIZE = 8,
  // The signature, then the header chunk: length, "IHDR", 13 bytes of data and its CRC.
  PNG_HEADER_END = PNG_SIGNATURE_SIZE + 8 + 13 + 4,
};

const uint8_t PNG_SIGNATURE[PNG_SIGNATURE_SIZE] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t U16(const uint8_t *p) { return p[0] | (p[1] << 8); }
uint32_t U32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t BigU32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

unsigned Pixels(uint8_t directoryValue) { return directoryValue == 0 ? 256 : directoryValue; }

// Checks a PNG image's signature and header chunk against the directory; returns its bits per pixel.
unsigned CheckPng(const IconImage &image, const std::string &what) {
  const uint8_t *p = image.data.data();
  if (image.data.size() < PNG_HEADER_END || BigU32(p + 8) != 13 || std::string(p + 12, p + 16) != "IHDR")
    Fail(what + ": the PNG image has no header chunk");
  if (Crc32Update(0, p + 12, 17) != BigU32(p + 29))
    Fail(what + ": the PNG image's header chunk is damaged (CRC mismatch)");
  uint32_t width = BigU32(p + 16), height = BigU32(p + 20);
  unsigned depth = p[24], colourType = p[25];
  if (width != Pixels(image.width) || height != Pixels(image.height))
    Fail(what + ": the PNG image is " + std::to_string(width) + "x" + std::to_string(height) +
         " but the directory says " + IconSizeText(image.width, image.height));
  // Samples per pixel of each colour type: grey, -, RGB, palette, grey and alpha, -, RGBA.
  static const unsigned SAMPLES[7] = {1, 0, 3, 1, 2, 0, 4};
  if (colourType > 6 || SAMPLES[colourType] == 0 || depth == 0 || depth > 16 || (depth & (depth - 1)) != 0)
    Fail(what + ": the PNG image has an unknown colour type or depth");
  return SAMPLES[colourType] * depth;
}

// Checks a bitmap image's header and size against the directory; returns its bits per pixel.
unsigned CheckBitmap(const IconImage &image, const std::string &what) {
  const uint8_t *p = image.data.data();
  if (image.data.size() < BITMAP_HEADER_SIZE || U32(p) != BITMAP_HEADER_SIZE)
    Fail(what + ": neither a PNG image nor a bitmap with a 40-byte header");
  uint32_t width = U32(p + 4), height = U32(p + 8), planes = U16(p + 12), bits = U16(p + 14);
  uint32_t compression = U32(p + 16), coloursUsed = U32(p + 32);
  // The bitmap holds the colour bits and the transparency mask one above the other: twice the height.
  if (width != Pixels(image.width) || height != 2 * Pixels(image.height))
    Fail(what + ": the bitmap is " + std::to_string(width) + "x" + std::to_string(height / 2) +
         " but the directory says " + IconSizeText(image.width, image.height));
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
      compression != 0)
    Fail(what + ": the bitmap has " + std::to_string(planes) + " planes of " + std::to_string(bits) +
         " bits, compression " + std::to_string(compression) +
         "; an icon bitmap has one plane of 1, 4, 8, "
         "16, 24 or 32 uncompressed bits");
  uint64_t palette = bits <= 8 ? (coloursUsed != 0 ? coloursUsed : 1u << bits) : coloursUsed;
  if (bits <= 8 && palette > (1u << bits))
    Fail(what + ": the bitmap's colour table is larger than its bits allow");
  uint64_t rows = Pixels(image.height);
  uint64_t colourRow = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4, maskRow = (width + 31) / 32 * 4;
  uint64_t needed = BITMAP_HEADER_SIZE + palette * 4 + (colourRow + maskRow) * rows;
  if (image.data.size() < needed)
    Fail(what + ": the bitmap is cut short: " + std::to_string(image.data.size()) + " bytes, " +
         std::to_string(needed) + " needed for its colours and mask");
  return bits;
}

} // namespace

std::string IconSizeText(uint8_t width, uint8_t height) {
  return std::to_string(Pixels(width)) + "x" + std::to_string(Pixels(height));
}

std::vector<IconImage> ReadIconFile(const Path &path) {
  const std::string name = Display(path);
  Bytes file = ReadWholeFile(path);
  if (file.size() < ICON_DIRECTORY_SIZE || U16(file.data()) != 0 ||
      (U16(file.data() + 2) != 1 && U16(file.data() + 2) != 2))
    Fail(name + ": not an icon file (no icon directory)");
  if (U16(file.data() + 2) == 2)
    Fail(name + ": a cursor file, not an icon file");
  uint32_t count = U16(file.data() + 4);
  if (count == 0)
    Fail(name + ": the icon holds no images");
  uint64_t directoryEnd = ICON_DIRECTORY_SIZE + static_cast<uint64_t>(ICON_ENTRY_SIZE) * count;
  if (directoryEnd > file.size())
    Fail(name + ": not an icon file (its directory of " + std::to_string(count) +
         " images runs past the end of the file)");
  std::vector<IconImage> images;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *entry = file.data() + ICON_DIRECTORY_SIZE + ICON_ENTRY_SIZE * i;
    const std::string what = name + ": image " + std::to_string(i + 1) + " of " + std::to_string(count);
    IconImage image;
    image.width = entry[0];
    image.height = entry[1];
    image.colorCount = entry[2];
    image.reserved = entry[3];
    image.planes = static_cast<uint16_t>(U16(entry + 4));
    image.bitCount = static_cast<uint16_t>(U16(entry + 6));
    uint64_t size = U32(entry + 8), offset = U32(entry + 12);
    if (offset < directoryEnd || offset + size > file.size() || size == 0)
      Fail(what + ": its data (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
           ") lies outside the file or in the directory");
    image.data.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                      file.begin() + static_cast<std::ptrdiff_t>(offset + size));
    image.png = size >= PNG_SIGNATURE_SIZE &&
                std::equal(PNG_SIGNATURE, PNG_SIGNATURE + PNG_SIGNATURE_SIZE, image.data.begin());
    unsigned bits = image.png ? CheckPng(image, what) : CheckBitmap(image, what);
    // The platform picks an image by the group entry's planes and bits: a file that leaves them 0 gets
    // the image's own.
    if (image.planes == 0)
      image.planes = 1;
    if (image.bitCount == 0)
      image.bitCount = static_cast<uint16_t>(bits);
    images.push_back(std::move(image));
  }
  return images;
}

} // namespace mksfx
