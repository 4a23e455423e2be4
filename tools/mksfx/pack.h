// The packer: files and folders given on the command line become the payload archive, written by the
// builder itself. Its bounds: the walk of the inputs (source_tree.cpp), the checks of the names the stub
// and Windows must accept (names.cpp), Deflate through the platform's library (compress.cpp), WinZip AES
// (aes_writer.cpp), and the archive's records written in order behind the settings block (pack.cpp).
// Everything it writes is what the stub's reader, decoders and ciphers read.
#pragma once

#include "mksfx.h"

#include <optional>

namespace mksfx {

// The stub extracts names of at most 519 UTF-16 units below any destination (its output paths take 800
// units; a level longer than 255 units no file system here can hold); the entry count and every size are
// those of an archive without Zip64 records; Windows does not start an executable of 4 GiB or more.
enum : uint64_t {
  MAX_NAME_UNITS = 519,
  MAX_ENTRIES = 65535,
  MAX_OUTPUT_SIZE = 0xFFFFFFFFull,
};
enum { DEFAULT_LEVEL = 10, MAX_LEVEL = 12 };

// One command-line PATH: read below `base` (the folder of the -C before it, or empty) and stored under
// its own name, or, behind -C, under the relative path as given ("." for the folder's contents).
struct PackInput {
  Path base;
  NativeString path;
  bool relativeToBase = false;
};

struct PackOptions {
  std::vector<PackInput> inputs;
  int level = DEFAULT_LEVEL;
  std::optional<Path> passwordFile;
  bool quiet = false;
  unsigned threads = 0; // 0: one per processor
};

// One file or folder found by the walk.
struct SourceEntry {
  std::string name; // UTF-8 bytes as the platform gave them, '/' between parts; a folder's ends with '/'
  Path path;        // where to read a file
  bool folder = false;
  uint8_t attributes = 0;  // Windows attributes: read-only, hidden, system (0x01, 0x02, 0x04)
  bool executable = false; // its owner may run it (Linux); kept for unzip on Unix-like systems
  int64_t modified = 0;    // seconds since 1970-01-01 UTC
  uint64_t size = 0;
};

// ---- the walk (source_tree.cpp) ----
// Every input and, for folders, everything below them, folders before their contents and names in byte
// order. What cannot be packed (missing inputs, link loops, special files, unreadable folders) is added
// to `offenders`, one line each.
std::vector<SourceEntry> CollectSources(const std::vector<PackInput> &inputs,
                                        std::vector<std::string> &offenders);

// ---- names (names.cpp) ----
// Adds a line to `offenders` for every name the stub would refuse or Windows cannot create, every pair
// that differs only in case (or not at all), and a count or size beyond the format's limits.
void CheckSources(const std::vector<SourceEntry> &entries, std::vector<std::string> &offenders);
// The reason the stub or Windows refuses one path component, or "" when it is accepted.
std::string ComponentProblem(const std::string &component);
// Windows' case-insensitive comparison as far as it matters for names: the simple upper case of letters.
std::string FoldCase(const std::string &utf8);

// ---- Deflate and the content CRC-32 (compress.cpp) ----
uint32_t ContentCrc32(uint32_t crc, const uint8_t *data, size_t length);
// The name and version of the library that deflates, for --version and the docs.
std::string DeflateLibrary();
// One compressor per thread, at levels 1 to 12 (a library with fewer levels uses its best for the rest).
struct Compressor;
Compressor *NewCompressor(int level);
void FreeCompressor(Compressor *compressor);
// Deflates the file's bytes; false when the result would not be smaller than the input (store it then).
// `crc` receives the CRC-32 of the input either way.
bool DeflateFile(Compressor *compressor, const Path &path, uint64_t size, Bytes &out, uint32_t &crc);

// ---- WinZip AES, AE-2 with 256-bit keys (aes_writer.cpp) ----
enum { AES_SALT_BYTES = 16, AES_OVERHEAD = 16 + 2 + 10 };
// The password from its file: the first line without its line end; refused when empty, longer than the
// stub's password box takes or outside ASCII (the stub passes the typed text in the ANSI code page).
std::string ReadPasswordFile(const Path &path);
// Bytes from the operating system's random source.
void RandomBytes(uint8_t *out, size_t length);
struct AesWriter;
// Salt and verification value go to `header` (18 bytes); then Encrypt every data byte in order; Finish
// writes the 10-byte authentication code.
AesWriter *NewAesWriter(const std::string &password, uint8_t header[18]);
void AesEncrypt(AesWriter *writer, uint8_t *data, size_t length);
void AesFinish(AesWriter *writer, uint8_t code[10]);
void FreeAesWriter(AesWriter *writer);
// The crypto code's tables, built once before threads share them.
void PrepareAes();

// ---- the archive (pack.cpp) ----
struct PackResult {
  uint64_t endRecord = 0; // offset of the end record, from the payload's start
  uint64_t size = 0;      // the payload's size
};
// Writes the payload behind what `out` already holds (`shift` bytes: stub and settings block); every
// offset in it counts from the start of the file.
PackResult WritePayload(OutputFile &out, uint64_t shift, const std::vector<SourceEntry> &entries,
                        const PackOptions &options, const std::string &password);

// ---- --info (payload_info.cpp) ----
// Prints what the payload holds: entries, sizes, methods, encryption.
void PrintPayloadInfo(InputFile &file, uint64_t payloadStart);

} // namespace mksfx
