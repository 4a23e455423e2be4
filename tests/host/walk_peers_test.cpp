// Archives made by peers at test time (Info-ZIP zip, Python's zipfile), extracted by the walk and
// compared with what Info-ZIP unzip extracts and with the source files' times; names in UTF-8 and in
// code page 932; sfx-extract's messages and exit status; and the peers' Zip64 archives (zip -fz, zipfile
// with Zip64 forced, 7zz with more than 65,535 entries) through the walk and sfx-extract.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

#include "../unit/walk_zip.h"
#include "walk_host.h"

namespace fs = std::filesystem;
using namespace walktest;

namespace {

// A fixed offset without daylight saving, so that local DOS times convert one way only.
class FixedZone : public ::testing::Environment {
public:
  void SetUp() override {
    setenv("TZ", "XST-3", 1);
    tzset();
  }
};
const auto *const kZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

std::string Quote(const std::string &s) { return "'" + s + "'"; }

bool HavePeers() { return sfxtest::HaveTool("zip") && sfxtest::HaveTool("unzip"); }

// A source tree with even-second times (DOS times keep two-second steps).
void MakeSourceTree(const fs::path &src) {
  fs::create_directories(src / "sub" / "deeper");
  fs::create_directories(src / "emptydir");
  sfxtest::WriteFile((src / "empty.txt").string(), std::string());
  sfxtest::WriteFile((src / "one.txt").string(), std::string("1"));
  sfxtest::WriteFile((src / "with space.txt").string(), std::string("spaced out\n"));
  sfxtest::Bytes mid(70000), big(300000);
  uint32_t x = 12345;
  for (auto &b : mid)
    b = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = (uint8_t)((i % 251) ^ (i >> 13));
  sfxtest::WriteFile((src / "sub" / "mid.bin").string(), mid);
  sfxtest::WriteFile((src / "sub" / "deeper" / "big.bin").string(), big);
  int64_t t = 1600000000;
  for (const char *f : {"empty.txt", "one.txt", "with space.txt", "sub/mid.bin", "sub/deeper/big.bin"}) {
    ASSERT_EQ(sfxtest::Run("touch -d @" + std::to_string(t) + " " + Quote((src / f).string())), 0);
    t += 86400 * 40 + 3602;
  }
}

int64_t MTime(const fs::path &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (int64_t)st.st_mtime : -1;
}

// Whether any entry of the archive has the general-purpose flag, as Python's zipfile reads it.
bool AnyEntryFlag(const std::string &archive, int flag) {
  return sfxtest::Run("python3 -c \"import sys, zipfile\n"
                      "sys.exit(0 if any(i.flag_bits & " +
                      std::to_string(flag) + " for i in zipfile.ZipFile(sys.argv[1]).infolist()) else 1)\" " +
                      Quote(archive)) == 0;
}

struct PeerArchive {
  const char *label;
  const char *command; // run in the source folder; $OUT is the archive
  bool encrypted;
  bool descriptors; // some entry carries a data descriptor
};

TEST(WalkPeers, InfoZipArchivesExtractLikeUnzip) {
  if (!HavePeers())
    GTEST_SKIP() << "zip or unzip missing";
  const PeerArchive archives[] = {
      {"stored", "zip -q -r -X -0 \"$OUT\" .", false, false},
      {"deflated", "zip -q -r -X \"$OUT\" .", false, false},
      // Info-ZIP gives every encrypted entry a data descriptor, so that its check byte can be the time's.
      {"stored, encrypted", "zip -q -r -X -0 -P secret \"$OUT\" .", true, true},
      {"deflated, encrypted", "zip -q -r -X -P secret \"$OUT\" .", true, true},
      {"stored through a pipe", "zip -q -r -X -0 - . | cat > \"$OUT\"", false, true},
      {"encrypted through a pipe", "zip -q -r -X -0 -P secret - . | cat > \"$OUT\"", true, true},
      {"comment of 234 bytes",
       "zip -q -r -X -0 \"$OUT\" . && head -c 234 /dev/zero | tr '\\0' c | zip -q -z \"$OUT\"", false, false},
  };
  sfxtest::TempDir temp;
  fs::path src = fs::path(temp.path()) / "src";
  MakeSourceTree(src);
  std::map<std::string, std::string> source = Tree(src.string());
  int n = 0;
  for (const PeerArchive &a : archives) {
    SCOPED_TRACE(a.label);
    std::string archive = temp.file("a" + std::to_string(n) + ".zip");
    fs::path ours = fs::path(temp.path()) / ("ours" + std::to_string(n));
    fs::path theirs = fs::path(temp.path()) / ("unzip" + std::to_string(n));
    n++;
    ASSERT_EQ(sfxtest::Run("cd " + Quote(src.string()) + " && OUT=" + Quote(archive) + " && " + a.command),
              0);
    sfxtest::Bytes bytes = sfxtest::ReadFile(archive);
    ASSERT_GT(bytes.size(), 300u);
    EXPECT_EQ(AnyEntryFlag(archive, 8), a.descriptors);
    EXPECT_EQ(AnyEntryFlag(archive, 1), a.encrypted);
    if (std::string(a.label).find("comment") != std::string::npos) {
      // The end record starts the last 256-byte window exactly.
      const uint8_t *end = bytes.data() + bytes.size() - 256;
      EXPECT_TRUE(end[0] == 'P' && end[1] == 'K' && end[2] == 5 && end[3] == 6);
    }
    ASSERT_EQ(sfxtest::Run("unzip -q -P secret " + Quote(archive) + " -d " + Quote(theirs.string())), 0);

    WalkOptions options;
    options.passwords = {{1, "secret"}};
    WalkOutcome out = RunWalk(archive, ours.string(), options);
    EXPECT_EQ(out.result, 0u);
    EXPECT_EQ(out.cancelState, 0);
    EXPECT_TRUE(out.Boxes().empty()) << HostNarrow(out.Boxes().empty() ? L"" : out.Boxes()[0]->text);
    EXPECT_EQ(out.Asked(L"AskPassword").size(), a.encrypted ? 1u : 0u); // the kept password serves them all
    std::map<std::string, std::string> extracted = Tree(ours.string());
    EXPECT_EQ(extracted, Tree(theirs.string()));
    EXPECT_EQ(extracted, source);
    for (const auto &[rel, content] : source) {
      if (content == "/")
        continue;
      EXPECT_EQ(MTime(ours / rel), MTime(src / rel)) << rel;
      EXPECT_EQ(MTime(ours / rel), MTime(theirs / rel)) << rel;
    }
  }
}

TEST(WalkPeers, StreamFedEntryWithDescriptorIsFollowedByTheNextEntry) {
  if (!HavePeers())
    GTEST_SKIP() << "zip or unzip missing";
  sfxtest::TempDir temp;
  std::string archive = temp.file("s.zip");
  // "-" is read from a pipe into a zip written to a pipe: the local header holds placeholders (Zip64's
  // 0xFFFFFFFF sizes), the real values follow in a descriptor and stand in the central header.
  ASSERT_EQ(sfxtest::Run("cd " + Quote(temp.path()) + " && head -c 150000 /dev/urandom > stream.bin && " +
                         "echo tail > tail.txt && cat stream.bin | zip -q -X - - tail.txt | cat > s.zip"),
            0);
  EXPECT_TRUE(AnyEntryFlag(archive, 8));
  fs::path ours = fs::path(temp.path()) / "ours";
  WalkOutcome out = RunWalk(archive, ours.string());
  EXPECT_EQ(out.result, 0u);
  EXPECT_TRUE(out.Boxes().empty());
  EXPECT_EQ(sfxtest::ReadFile((ours / "-").string()), sfxtest::ReadFile(temp.file("stream.bin")));
  EXPECT_EQ(sfxtest::ReadFile((ours / "tail.txt").string()), sfxtest::ReadFile(temp.file("tail.txt")));
}

TEST(WalkPeers, PythonUtf8NamesWithTheirFlag) {
  if (!sfxtest::HaveTool("python3"))
    GTEST_SKIP() << "python3 missing";
  sfxtest::TempDir temp;
  std::string archive = temp.file("u.zip");
  ASSERT_EQ(sfxtest::Run("python3 -c \"import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                         "z.writestr('Grüße/日本語 ファイル.txt', 'utf')\n"
                         "z.writestr('naïve.txt', 'nv')\n"
                         "z.writestr('ascii.txt', 'a')\n"
                         "z.close()\" " +
                         Quote(archive)),
            0);
  sfxtest::Bytes bytes = sfxtest::ReadFile(archive);
  ASSERT_TRUE(bytes[7] & 0x08); // general-purpose bit 11
  for (UINT codePage : {1252u, 932u}) {
    fs::path ours = fs::path(temp.path()) / ("ours" + std::to_string(codePage));
    WalkOptions options;
    options.codePage = codePage;
    WalkOutcome out = RunWalk(archive, ours.string(), options);
    EXPECT_EQ(out.result, 0u);
    std::map<std::string, std::string> expected = {
        {"Grüße", "/"}, {"Grüße/日本語 ファイル.txt", "utf"}, {"naïve.txt", "nv"}, {"ascii.txt", "a"}};
    EXPECT_EQ(Tree(ours.string()), expected) << codePage;
  }
}

TEST(WalkPeers, JapaneseWindowsNamesInTheAnsiCodePage) {
  if (!sfxtest::HaveTool("python3"))
    GTEST_SKIP() << "python3 missing";
  sfxtest::TempDir temp;
  std::string archive = temp.file("j.zip");
  std::string script = temp.file("mk.py");
  // As a Japanese Windows zipper writes them: code page 932 bytes, no UTF-8 flag, made on FAT.
  sfxtest::WriteFile(script,
                     std::string("import sys, zipfile\n"
                                 "class RawInfo(zipfile.ZipInfo):\n"
                                 "    __slots__ = ('raw',)\n"
                                 "    def _encodeFilenameFlags(self):\n"
                                 "        return self.raw, self.flag_bits\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    for name, data in [('日本語/テスト.txt', b't'), ('表.txt', b'h')]:\n"
                                 "        zi = RawInfo(name, date_time=(2020, 2, 29, 13, 37, 58))\n"
                                 "        zi.create_system = 0\n"
                                 "        zi.raw = name.encode('cp932')\n"
                                 "        z.writestr(zi, data)\n"));
  ASSERT_EQ(sfxtest::Run("python3 " + Quote(script) + " " + Quote(archive)), 0);
  fs::path ja = fs::path(temp.path()) / "ja";
  WalkOptions options;
  options.codePage = 932;
  EXPECT_EQ(RunWalk(archive, ja.string(), options).result, 0u);
  std::map<std::string, std::string> japanese = {
      {"日本語", "/"}, {"日本語/テスト.txt", "t"}, {"表.txt", "h"}};
  EXPECT_EQ(Tree(ja.string()), japanese);
  // In code page 1252 the same bytes read as Western text; the trail byte 0x5C of 表 is a backslash there.
  fs::path west = fs::path(temp.path()) / "west";
  EXPECT_EQ(RunWalk(archive, west.string()).result, 0u);
  std::map<std::string, std::string> western = {
      {"“ú–{Œê", "/"}, {"“ú–{Œê/ƒeƒXƒg.txt", "t"}, {"•", "/"}, {"•/.txt", "h"}};
  EXPECT_EQ(Tree(west.string()), western);
}

// ---- hand-built corners through the reader ----

TEST(WalkReader, LongNamesAesFieldAndMoreLocalThanCentralHeaders) {
  // Names past 260 bytes are whole entries; one longer than the entry record holds arrives cut and marked.
  std::string name260 = std::string(200, 'a') + "/" + std::string(59, 'b');
  std::string name261 = std::string(200, 'c') + "/" + std::string(60, 'd');
  std::string name700 = std::string(200, 'e') + "/" + std::string(499, 'f');
  ASSERT_EQ(name260.size(), 260u);
  ASSERT_EQ(name261.size(), 261u);
  std::vector<ZipEntry> entries(6);
  entries[0].name = name260;
  entries[0].data = {'6', '0'};
  entries[1].name = name700;
  entries[1].data = {'7', '0'};
  entries[2].name = "aes.bin";
  entries[2].method = 99;
  entries[2].localExtra = AesExtra(3, 8);
  entries[2].data = {1, 2, 3};
  entries[3].name = "listed.txt";
  entries[3].data = {'l'};
  entries[4].name = "unlisted.txt";
  entries[4].data = {'u'};
  entries[4].inCentral = false;
  entries[4].externalAttributes = 0x21;
  entries[5].name = name261;
  entries[5].data = {'6', '1'};
  entries[5].inCentral = false;
  sfxtest::TempDir temp;
  // Bytes in front of the archive, as the stub image and settings block would be.
  sfxtest::Bytes prefix(5000, 0x90);
  sfxtest::WriteFile(temp.file("r.zip"), BuildZip(entries, "", prefix));

  g_archiveFile = fopen(temp.file("r.zip").c_str(), "rb");
  ASSERT_TRUE(g_archiveFile);
  ASSERT_NE(LocateCentralDirectory(), 0u);
  EXPECT_EQ(ftell(g_archiveFile), 0);
  static BYTE window[SCAN_WINDOW_SIZE];
  static EntryHeader entry;
  std::vector<std::wstring> names;
  std::vector<DWORD> attributes, cut;
  while (ReadNextEntry(&entry, window)) {
    names.push_back(entry.name);
    cut.push_back(entry.nameTooLong);
    attributes.push_back(entry.attributes);
    if (names.back() == L"aes.bin") {
      EXPECT_EQ(entry.method, 8);
      EXPECT_EQ(entry.aesStrength, 3u);
    }
    fseek(g_archiveFile, ftell(g_archiveFile) + (long)entry.compressedSize, SEEK_SET);
  }
  fclose(g_archiveFile);
  g_archiveFile = nullptr;
  std::vector<std::wstring> expected = {sfxtest::Widen(name260),
                                        sfxtest::Widen(name700.substr(0, ENTRY_NAME_UNITS - 2)) + L"\u2026",
                                        L"aes.bin",
                                        L"listed.txt",
                                        L"unlisted.txt",
                                        sfxtest::Widen(name261)};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(cut, (std::vector<DWORD>{0, 1, 0, 0, 0, 0}));
  // The entries past the end of the central directory keep their local values and get no attributes.
  std::vector<DWORD> expectedAttributes = {0x20, 0x20, 0x20, 0x20, 0, 0};
  EXPECT_EQ(attributes, expectedAttributes);
}

TEST(WalkReader, EndRecordSearchWindows) {
  sfxtest::TempDir temp;
  std::vector<ZipEntry> one(1);
  one[0].name = "x.txt";
  one[0].data = {'x'};
  // The end record at the start of the last window, in the window before it, two windows back, in a tiny
  // archive, across a window boundary, cut off by its window's end, and in front of the last full window.
  const sfxtest::Bytes prefix(2000, 0x90);
  struct Case {
    size_t comment;
    size_t prefix;
    DWORD found;
  } cases[] = {{234, 2000, 2036}, {300, 2000, 2036}, {600, 2000, 2036}, {0, 0, 36},
               {236, 2000, 2036}, {237, 2000, 2036}, {250, 2000, 2036}, {300, 0, 36}};
  for (const Case &c : cases) {
    std::string path = temp.file("e" + std::to_string(c.comment) + "-" + std::to_string(c.prefix) + ".zip");
    sfxtest::WriteFile(path, BuildZip(one, std::string(c.comment, 'k'),
                                      sfxtest::Bytes(prefix.begin(), prefix.begin() + c.prefix)));
    g_archiveFile = fopen(path.c_str(), "rb");
    ASSERT_TRUE(g_archiveFile);
    EXPECT_EQ(LocateCentralDirectory(), c.found) << c.comment << " " << c.prefix;
    if (c.found) {
      EXPECT_EQ(ftell(g_archiveFile), 0);
    }
    fclose(g_archiveFile);
  }
  // No end record at all.
  std::string junk = temp.file("junk.bin");
  sfxtest::WriteFile(junk, sfxtest::Bytes(3000, 'j'));
  g_archiveFile = fopen(junk.c_str(), "rb");
  EXPECT_EQ(LocateCentralDirectory(), 0u);
  fclose(g_archiveFile);
  g_archiveFile = nullptr;
}

// ---- sfx-extract ----

std::string Tool() { return sfxtest::BinaryDir() + "/tools/sfx-extract"; }

int RunTool(const std::string &args, std::string *output) {
  sfxtest::TempDir temp;
  int status = sfxtest::Run(Tool() + " " + args + " > " + Quote(temp.file("out.txt")) + " 2>&1");
  sfxtest::Bytes b = sfxtest::ReadFile(temp.file("out.txt"));
  *output = std::string(b.begin(), b.end());
  return status;
}

TEST(WalkTool, MessagesAndExitStatus) {
  if (!fs::exists(Tool()))
    GTEST_SKIP() << "sfx-extract not built";
  ZipEntry secret;
  secret.name = "secret.txt";
  secret.data = {'s'};
  secret.password = "right";
  ZipEntry strong;
  strong.name = "strong.bin";
  strong.flags = 0x41;
  strong.localExtra = {0x17, 0x00, 0x04, 0x00, 0x02, 0x00, 0x0E, 0x66};
  ZipEntry plain;
  plain.name = "plain.txt";
  plain.data = {'p'};
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("p.zip"), BuildZip({secret, plain}));
  sfxtest::WriteFile(temp.file("s.zip"), BuildZip({plain, strong}));
  std::string out;

  EXPECT_EQ(RunTool(Quote(temp.file("p.zip")) + " " + Quote(temp.file("d1")) + " --password right", &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::exists(temp.file("d1/secret.txt")));

  EXPECT_EQ(RunTool(Quote(temp.file("p.zip")) + " " + Quote(temp.file("d2")) + " --password wrong", &out), 0);
  EXPECT_EQ(out, "MessageBox [Warning] warning: Invalid Decryption Password.\n");
  EXPECT_FALSE(fs::exists(temp.file("d2/secret.txt")));
  EXPECT_TRUE(fs::exists(temp.file("d2/plain.txt")));

  // PKWARE's strong encryption: the entry named and skipped, the run failed.
  EXPECT_EQ(RunTool(Quote(temp.file("s.zip")) + " " + Quote(temp.file("d3")), &out), 255);
  EXPECT_EQ(out, "MessageBox [VAZ-IDA] error: strong.bin\n\nunsupported encryption (PKWARE strong "
                 "encryption).(skipped)\n");
  EXPECT_TRUE(fs::exists(temp.file("d3/plain.txt")));

  // An existing file and the replace question answered with Cancel, No, or not at all.
  EXPECT_EQ(
      RunTool(Quote(temp.file("p.zip")) + " " + Quote(temp.file("d1")) + " --answer-overwrite cancel", &out),
      255);
  EXPECT_EQ(
      RunTool(Quote(temp.file("p.zip")) + " " + Quote(temp.file("d1")) + " --answer-overwrite no", &out), 0);
  sfxtest::WriteFile(temp.file("d1/plain.txt"), std::string("changed"));
  EXPECT_EQ(
      RunTool(Quote(temp.file("p.zip")) + " " + Quote(temp.file("d1")) + " --overwrite --password right",
              &out),
      0);
  EXPECT_EQ(sfxtest::ReadFile(temp.file("d1/plain.txt")), plain.data);

  sfxtest::WriteFile(temp.file("junk.zip"), std::string(1000, 'j'));
  EXPECT_EQ(RunTool(Quote(temp.file("junk.zip")) + " " + Quote(temp.file("d4")), &out), 255);
  EXPECT_EQ(out, "MessageBox [VAZ-IDA] error: not supported archive format.\n");

  // A damaged entry between two sound ones: both kept, the walk went on, the run failed.
  ZipEntry damaged = plain;
  damaged.name = "damaged.txt";
  damaged.badCrc = true;
  ZipEntry last = plain;
  last.name = "last.txt";
  sfxtest::WriteFile(temp.file("c.zip"), BuildZip({plain, damaged, last}));
  EXPECT_EQ(RunTool(Quote(temp.file("c.zip")) + " " + Quote(temp.file("d5")), &out), 255);
  EXPECT_EQ(out, "MessageBox [VAZ-IDA] error: CRC Error!\n");
  EXPECT_TRUE(fs::exists(temp.file("d5/plain.txt")));
  EXPECT_FALSE(fs::exists(temp.file("d5/damaged.txt")));
  EXPECT_TRUE(fs::exists(temp.file("d5/last.txt")));

  // A destination that cannot be created: the stub's message, nothing extracted.
  sfxtest::WriteFile(temp.file("afile"), std::string("x"));
  EXPECT_EQ(RunTool(Quote(temp.file("p.zip")) + " " + Quote(temp.file("afile/d6")), &out), 255);
  EXPECT_EQ(out, "MessageBox [VAZ-IDA] error: Cannot create a folder.\nThis archive forbids writing.\n");

  EXPECT_EQ(RunTool(Quote(temp.file("p.zip")), &out), 2); // no destination
}

// A real disk that fills up in the middle of an entry (a 1 MiB tmpfs): the platform's reason, not
// "CRC Error!", the partial file gone, the entries before it intact, the run stopped (the message's
// Cancel) and failed. Needs root to mount; CI runs as root.
TEST(WalkTool, FullDiskShowsTheSystemsReasonAndFails) {
  if (!fs::exists(Tool()))
    GTEST_SKIP() << "sfx-extract not built";
  sfxtest::TempDir temp;
  std::string disk = temp.file("disk");
  fs::create_directories(disk);
  if (sfxtest::Run("mount -t tmpfs -o size=1m tmpfs " + Quote(disk) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  ZipEntry small;
  small.name = "small.txt";
  small.data = {'f', 'i', 't', 's'};
  ZipEntry big;
  big.name = "big.bin";
  big.data.resize(2 << 20);
  for (size_t i = 0; i < big.data.size(); i++)
    big.data[i] = (BYTE)(i * 7 + (i >> 11));
  ZipEntry after = small;
  after.name = "after.txt";
  sfxtest::WriteFile(temp.file("big.zip"), BuildZip({small, big, after}));
  std::string out;
  int status = RunTool(Quote(temp.file("big.zip")) + " " + Quote(disk + "/out"), &out);
  std::vector<std::string> left;
  for (auto &e : fs::directory_iterator(disk + "/out"))
    left.push_back(e.path().filename().string());
  sfxtest::Bytes kept = sfxtest::ReadFile(disk + "/out/small.txt");
  sfxtest::Run("umount -l " + Quote(disk));
  EXPECT_EQ(status, 255);
  EXPECT_EQ(out, "MessageBox [VAZ-IDA] error: There is not enough space on the disk.\r\n\n");
  EXPECT_EQ(left, std::vector<std::string>{"small.txt"});
  EXPECT_EQ(kept, small.data);
}

// ---- Zip64 archives of the peers, through the walk and sfx-extract ----

// Whether the archive has a Zip64 end record locator directly in front of its end record.
bool HasZip64Locator(const std::string &archive) {
  sfxtest::Bytes b = sfxtest::ReadFile(archive);
  for (size_t i = b.size() >= 22 ? b.size() - 22 + 1 : 0; i-- > 20;)
    if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 5 && b[i + 3] == 6)
      return b[i - 20] == 'P' && b[i - 19] == 'K' && b[i - 18] == 6 && b[i - 17] == 7;
  return false;
}

// Whether some header of the archive carries a Zip64 extra field (id 1), as Python reads the headers.
bool HasZip64Field(const std::string &archive) {
  return sfxtest::Run("python3 -c \"import sys, zipfile, struct\n"
                      "def ids(x):\n"
                      "    while len(x) >= 4:\n"
                      "        i, n = struct.unpack('<HH', x[:4]); yield i; x = x[4 + n:]\n"
                      "sys.exit(0 if any(1 in ids(i.extra) for i in zipfile.ZipFile(sys.argv[1]).infolist()) "
                      "else 1)\" " +
                      Quote(archive)) == 0;
}

const char PYTHON_ZIP64[] =
    "python3 - \"$OUT\" <<'EOF'\n"
    "import io, os, sys, zipfile\n"
    "zipfile.ZIP64_LIMIT = 0  # every offset beyond the limit: Zip64's\n"
    "class Unseekable(io.RawIOBase):\n"
    "    def __init__(self, f): self.f = f\n"
    "    def writable(self): return True\n"
    "    def seekable(self): return False\n"
    "    def write(self, b): return self.f.write(b)\n"
    "with open(sys.argv[1], 'wb') as f:\n"
    "    out = Unseekable(f) if os.environ.get('STREAM') else f\n"
    "    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "        for folder, dirs, files in sorted(os.walk('.')):\n"
    "            for d in sorted(dirs):\n"
    "                z.write(os.path.join(folder, d)[2:])\n"
    "            for name in sorted(files):\n"
    "                path = os.path.join(folder, name)[2:]\n"
    "                info = zipfile.ZipInfo.from_file(path)\n"
    "                info.compress_type = zipfile.ZIP_STORED if name.endswith('.bin') else "
    "zipfile.ZIP_DEFLATED\n"
    "                with open(path, 'rb') as src, z.open(info, 'w', force_zip64=True) as dst:\n"
    "                    dst.write(src.read())\n"
    "EOF";

struct Zip64Peer {
  const char *label;
  const char *tool;
  std::string command; // run in the source folder; $OUT is the archive
  bool locator;        // the end record has a Zip64 locator in front of it
};

// The same file archived by Info-ZIP (extended timestamp, UTC) and by 7zz (NTFS times) extracts with its
// own time in every time zone; the DOS time, which is local, would be hours off in all but one.
TEST(WalkTool, TimesOfInfoZipAnd7zzInEveryTimeZone) {
  if (!fs::exists(Tool()) || !sfxtest::HaveTool("zip") || !sfxtest::HaveTool("7zz"))
    GTEST_SKIP() << "sfx-extract, zip or 7zz missing";
  sfxtest::TempDir temp;
  fs::path src = fs::path(temp.path()) / "src";
  fs::create_directories(src);
  sfxtest::WriteFile((src / "\xC3\x96lf\xC3\xA4sser.txt").string(), std::string("oel"));
  sfxtest::WriteFile((src / "timed.txt").string(), std::string("timed"));
  // An odd second, which DOS times cannot hold.
  ASSERT_EQ(sfxtest::Run("cd " + Quote(src.string()) + " && touch -d @1600000001 * && TZ=UTC0 zip -q " +
                         Quote(temp.file("zip.zip")) + " * && TZ=UTC0 7zz a -tzip -mcu=off " +
                         Quote(temp.file("7zz.zip")) + " . > /dev/null"),
            0);
  for (const char *zone : {"JST-9", "EST5EDT", "UTC0"}) {
    for (const char *archive : {"zip.zip", "7zz.zip"}) {
      SCOPED_TRACE(std::string(zone) + " " + archive);
      fs::path out = fs::path(temp.path()) / (std::string(zone) + archive);
      std::string output;
      EXPECT_EQ(sfxtest::Run("TZ=" + std::string(zone) + " " + Tool() + " " + Quote(temp.file(archive)) +
                             " " + Quote(out.string()) + " > /dev/null"),
                0);
      EXPECT_EQ(MTime(out / "timed.txt"), 1600000001);
      EXPECT_EQ(MTime(out / "\xC3\x96lf\xC3\xA4sser.txt"), 1600000001);
    }
  }
}

// 7zz's methods other than Deflate: each entry named with its method, the others extracted, the run failed.
TEST(WalkTool, MethodsOf7zzWithoutADecoderAreNamed) {
  if (!fs::exists(Tool()) || !sfxtest::HaveTool("7zz"))
    GTEST_SKIP() << "sfx-extract or 7zz missing";
  sfxtest::TempDir temp;
  fs::path src = fs::path(temp.path()) / "src";
  fs::create_directories(src);
  std::string text;
  for (int i = 0; i < 2000; i++)
    text += "line " + std::to_string(i % 37) + " of a compressible file\n";
  sfxtest::WriteFile((src / "text.txt").string(), text);
  const struct {
    const char *method;
    const char *message;
  } cases[] = {{"BZip2", "12 (bzip2)"}, {"LZMA", "14 (LZMA)"}, {"PPMd", "98 (PPMd)"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    std::string archive = temp.file(std::string(c.method) + ".zip");
    ASSERT_EQ(sfxtest::Run("cd " + Quote(src.string()) + " && 7zz a -tzip -mm=" + c.method + " " +
                           Quote(archive) + " text.txt > /dev/null && 7zz a -tzip -mm=Deflate " +
                           Quote(temp.file("plain.zip")) + " text.txt > /dev/null"),
              0);
    std::string out;
    EXPECT_EQ(RunTool(Quote(archive) + " " + Quote(temp.file(std::string("d") + c.method)), &out), 255);
    EXPECT_EQ(out, "MessageBox [VAZ-IDA] error: text.txt\n\nunsupported compression method " +
                       std::string(c.message) + ".(skipped)\n");
    EXPECT_FALSE(fs::exists(temp.file(std::string("d") + c.method + "/text.txt")));
  }
  std::string out;
  EXPECT_EQ(RunTool(Quote(temp.file("plain.zip")) + " " + Quote(temp.file("dplain")), &out), 0);
  EXPECT_EQ(out, "");
}

// Split archives, which the walk could only extract in part, are refused as a whole.
TEST(WalkTool, SplitArchivesAreRefused) {
  if (!fs::exists(Tool()) || !sfxtest::HaveTool("zip"))
    GTEST_SKIP() << "sfx-extract or zip missing";
  sfxtest::TempDir temp;
  fs::path src = fs::path(temp.path()) / "src";
  fs::create_directories(src);
  sfxtest::Bytes noise(300000);
  uint32_t x = 99;
  for (auto &b : noise)
    b = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
  sfxtest::WriteFile((src / "noise.bin").string(), noise);
  ASSERT_EQ(sfxtest::Run("cd " + Quote(src.string()) + " && zip -q -s 100k " + Quote(temp.file("split.zip")) +
                         " noise.bin"),
            0);
  std::string out;
  EXPECT_EQ(RunTool(Quote(temp.file("split.zip")) + " " + Quote(temp.file("d")), &out), 255);
  EXPECT_EQ(out, "MessageBox [VAZ-IDA] error: not supported archive format.\n");
  EXPECT_FALSE(fs::exists(temp.file("d/noise.bin")));
}

TEST(WalkTool, Zip64ArchivesOfThePeersExtractLikeUnzip) {
  if (!sfxtest::HaveTool("zip") || !sfxtest::HaveTool("unzip") || !sfxtest::HaveTool("python3"))
    GTEST_SKIP() << "zip, unzip or python3 missing";
  const Zip64Peer peers[] = {
      {"zip -fz, deflated", "zip", "zip -q -r -X -fz \"$OUT\" .", true},
      // (zip -fz writing to a pipe marks the end record's offset without writing the Zip64 records that
      // would hold it: unzip refuses such an archive.)
      {"zip -fz, stored, one entry read from a pipe", "zip",
       "cat sub/mid.bin | zip -q -r -X -0 -fz \"$OUT\" - .", true},
      {"python zipfile with Zip64 forced", "python3", PYTHON_ZIP64, true},
      {"python zipfile with Zip64 forced, written to a stream (Zip64 data descriptors)", "python3",
       std::string("STREAM=1 ") + PYTHON_ZIP64, true},
  };
  sfxtest::TempDir temp;
  fs::path src = fs::path(temp.path()) / "src";
  MakeSourceTree(src);
  std::map<std::string, std::string> source = Tree(src.string());
  int n = 0;
  for (const Zip64Peer &p : peers) {
    SCOPED_TRACE(p.label);
    std::string archive = temp.file("z" + std::to_string(n) + ".zip");
    std::string ours = temp.file("ours" + std::to_string(n)), theirs = temp.file("unzip" + std::to_string(n)),
                engine = temp.file("engine" + std::to_string(n));
    n++;
    ASSERT_EQ(sfxtest::Run("cd " + Quote(src.string()) + " && OUT=" + Quote(archive) + " && " + p.command),
              0);
    EXPECT_EQ(HasZip64Locator(archive), p.locator);
    EXPECT_TRUE(HasZip64Field(archive));
    ASSERT_EQ(sfxtest::Run("unzip -q " + Quote(archive) + " -d " + Quote(theirs)), 0);

    WalkOutcome out = RunWalk(archive, ours);
    EXPECT_EQ(out.result, 0u);
    EXPECT_EQ(out.cancelState, 0);
    EXPECT_TRUE(out.Boxes().empty()) << HostNarrow(out.Boxes().empty() ? L"" : out.Boxes()[0]->text);
    std::map<std::string, std::string> extracted = Tree(ours);
    EXPECT_EQ(extracted, Tree(theirs));
    // Python's zipfile stores no folder entry for an empty folder it walks past; unzip and the walk agree.
    for (const auto &[rel, content] : source) {
      if (content != "/") {
        EXPECT_EQ(extracted[rel], content) << rel;
      }
    }

    std::string printed;
    int status = RunTool(Quote(archive) + " " + Quote(engine), &printed);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Tree(engine), extracted);
  }
}

// 7zz writes the Zip64 end records once an archive has more entries than the end record can count.
TEST(WalkTool, Zip64ArchiveOf7zzWithMoreThan65535Entries) {
  if (!sfxtest::HaveTool("7zz"))
    GTEST_SKIP() << "7zz missing";
  const int FOLDERS = 41, PER_FOLDER = 1600; // 65,600 files
  sfxtest::TempDir temp;
  fs::path src = fs::path(temp.path()) / "src";
  ASSERT_EQ(sfxtest::Run("cd " + Quote(temp.path()) +
                         " && python3 -c \"import os\n"
                         "for f in range(" +
                         std::to_string(FOLDERS) +
                         "):\n"
                         "    os.makedirs('src/d%02d' % f)\n"
                         "    for i in range(" +
                         std::to_string(PER_FOLDER) +
                         "):\n"
                         "        open('src/d%02d/f%04d.txt' % (f, i), 'w').write('%d.%d' % (f, i))\""),
            0);
  std::string archive = temp.file("many.zip");
  ASSERT_EQ(sfxtest::Run("cd " + Quote(src.string()) + " && 7zz a -tzip -mx=1 -bso0 -bsp0 " + Quote(archive) +
                         " ."),
            0);
  ASSERT_TRUE(HasZip64Locator(archive));

  std::string ours = temp.file("ours");
  WalkOutcome out = RunWalk(archive, ours);
  EXPECT_EQ(out.result, 0u);
  EXPECT_EQ(out.cancelState, 0);
  EXPECT_TRUE(out.Boxes().empty());
  std::map<std::string, std::string> extracted = Tree(ours);
  EXPECT_EQ(extracted.size(), (size_t)(FOLDERS + FOLDERS * PER_FOLDER));
  EXPECT_EQ(extracted, Tree(src.string()));

  std::string engine = temp.file("engine");
  std::string printed;
  int status = RunTool(Quote(archive) + " " + Quote(engine), &printed);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Tree(engine), extracted);
}

} // namespace
