// Icon files made at test time: bitmaps of 4, 8, 24 or 32 bits and PNG images, each filled with a
// pattern of its own that a test can compute again for any pixel, in an .ico file laid out as icon tools
// write one (the directory, then the images in order).
#pragma once

#include <cstdint>
#include <vector>

namespace sfxtest {

using Bytes = std::vector<uint8_t>;

struct IconImageShape {
  int size; // width and height in pixels, 1 to 256
  int bits; // bitmaps: 4, 8, 24 or 32; PNG images: 32 (RGBA)
  bool png;
  int seed; // picks the pattern: images of one file differ
};

// The colour of a pixel as 0xAARRGGBB (opaque; palette images give their palette's colour).
uint32_t IconPixel(const IconImageShape &shape, int x, int y);
// One image's data as an icon file holds it.
Bytes MakeIconImage(const IconImageShape &shape);
// A whole .ico file.
Bytes MakeIconFile(const std::vector<IconImageShape> &shapes);

struct IconFileImage {
  Bytes entry; // the directory entry's first 12 bytes (size, colours, planes, bits, data size)
  Bytes data;
};
// The images of an .ico file by its directory; empty when the directory does not fit the file.
std::vector<IconFileImage> ReadIconImages(const Bytes &ico);

} // namespace sfxtest
