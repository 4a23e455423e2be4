// A publisher's own program icon and version information in the copied stub: the icon file and the
// version texts as the builder reads them, the resource directory as a tree, and the PE image whose
// resource section is rebuilt and whose sections behind it are laid out again. Everything here works on
// bytes in memory and refuses (Fail) before anything is written.
#pragma once

#include "mksfx.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mksfx {

// ---- little-endian numbers in byte buffers ----
inline uint32_t U16(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline uint32_t U32(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void PutU16(Bytes &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(Bytes &b, size_t at, uint32_t v) {
  PutU16(b, at, v & 0xFFFF);
  PutU16(b, at + 2, v >> 16);
}
inline void AppendU16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32(Bytes &b, uint32_t v) {
  AppendU16(b, v & 0xFFFF);
  AppendU16(b, v >> 16);
}

// ---- the icon file (icon_file.cpp) ----
struct IconImage {
  // The directory entry's first twelve bytes as the icon file holds them (a 0 width or height means 256);
  // planes and bit count are taken from the image when the file leaves them 0.
  uint8_t width = 0, height = 0, colorCount = 0, reserved = 0;
  uint16_t planes = 0, bitCount = 0;
  Bytes data;
  bool png = false;
};
// Reads and checks an .ico file: its directory and every image (a PNG image's header, a bitmap's header
// and size). Fails with a message naming the file.
std::vector<IconImage> ReadIconFile(const Path &path);
// "32x32" for a directory's width and height bytes.
std::string IconSizeText(uint8_t width, uint8_t height);

// ---- UTF-16 texts ----
std::u16string ToUtf16(const NativeString &text, const std::string &option);
std::string Utf16ToUtf8(const std::u16string &text);

// ---- the version block (version_info.cpp) ----
// The string keys a publisher may set, in the order a new key is added to a string table.
extern const char *const VERSION_KEYS[7];
enum { VERSION_VALUE_MAX_UNITS = 255 };
struct VersionEdit {
  std::u16string key, value;
};
// Parses "--version-info KEY=VALUE" arguments; fails on an unknown key, a key given twice, a value too
// long, or a FileVersion or ProductVersion that does not begin with one to four numbers.
std::vector<VersionEdit> ParseVersionEdits(const std::vector<NativeString> &arguments);
// The version resource with the edits applied to every string table and the fixed part's file and
// product versions following FileVersion and ProductVersion.
Bytes RewriteVersionResource(const Bytes &resource, const std::vector<VersionEdit> &edits);
struct VersionSummary {
  uint16_t fileVersion[4] = {}, productVersion[4] = {};
  // Each string table: its key ("000004B0") and its strings in order.
  std::vector<std::pair<std::u16string, std::vector<VersionEdit>>> tables;
};
VersionSummary ReadVersionResource(const Bytes &resource);

// ---- the resource directory (resource_tree.cpp) ----
enum { RT_ICON_TYPE = 3, RT_GROUP_ICON_TYPE = 14, RT_VERSION_TYPE = 16, RT_MANIFEST_TYPE = 24 };
struct ResourceName {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;
};
struct ResourceDirectory;
// A directory entry: a subdirectory, or (at the third level, the language) a resource's data.
struct ResourceEntry {
  ResourceName name;
  std::unique_ptr<ResourceDirectory> directory;
  Bytes data;
  uint32_t codePage = 0;
};
struct ResourceDirectory {
  uint32_t characteristics = 0, timeDateStamp = 0;
  uint16_t majorVersion = 0, minorVersion = 0;
  std::vector<ResourceEntry> entries;
  ResourceEntry *Find(uint16_t id);
  // Inserts an entry with a number behind the named entries, keeping the numbers ascending.
  ResourceEntry &InsertId(uint16_t id);
};
// Reads a type/name/language tree from the bytes of a resource section. Data entries point at their
// data by RVA, which `readRva` turns into bytes (failing when it cannot).
using RvaReader = std::function<Bytes(uint32_t rva, uint32_t size)>;
ResourceDirectory ParseResourceDirectory(const Bytes &section, const RvaReader &readRva);
// Lays the tree out as a resource section that will be loaded at `sectionRva`.
Bytes BuildResourceSection(const ResourceDirectory &root, uint32_t sectionRva);

// ---- the PE image (pe_layout.cpp) ----
// The image's resource tree, or nullopt when it has none.
std::optional<ResourceDirectory> ReadImageResources(const Bytes &image, const std::string &what);
// The image with its resource section replaced by `section` (built for the RVA the image's resource
// section has), the sections behind it moved, and every size, address and directory entry that
// depends on them updated. The checksum is left 0: it covers the whole finished file.
Bytes ReplaceResourceSection(const Bytes &image, const ResourceDirectory &root, const std::string &what);
// Offset of the checksum field in an image checked by CheckPeImage.
uint32_t PeChecksumOffset(const Bytes &image);
// The image checksum of a file of `size` bytes, from its words summed in order (the checksum field
// counted as 0): feed every byte through Add, then take Finish.
class PeChecksum {
public:
  explicit PeChecksum(uint64_t checksumOffset) : field_(checksumOffset) {}
  void Add(const uint8_t *data, size_t length);
  uint32_t Finish() const;

private:
  uint64_t field_, at_ = 0;
  uint64_t sum_ = 0;
  int pendingByte_ = -1;
};

// ---- the manifest (manifest.cpp) ----
// The execution level the manifest asks for (the level of its requestedExecutionLevel element), or
// nullopt when it names none.
std::optional<std::string> ManifestExecutionLevel(const Bytes &manifest);
// The manifest with that level replaced, every other byte kept; fails, naming `what`, when it has none.
Bytes WithExecutionLevel(const Bytes &manifest, const std::string &level, const std::string &what);

// ---- the publisher's options (publisher.cpp) ----
struct PublisherOptions {
  std::optional<NativeString> icon;
  std::vector<NativeString> versionInfo;
  bool admin = false; // the manifest asks for elevation (requireAdministrator)
  bool Any() const { return icon.has_value() || !versionInfo.empty() || admin; }
};
// The stub with the publisher's icon and version information; fails, naming the input, on bad input.
Bytes CustomizeStub(const Bytes &stub, const PublisherOptions &options, const std::string &what);
// Writes the image checksum of the finished output into its headers.
void WriteOutputChecksum(OutputFile &out, const Bytes &image);
// The lines --info prints about the program icon, the manifest's execution level and the version block
// of an image.
void PrintPublisherInfo(const Bytes &image, const std::string &what);

} // namespace mksfx
