// Zip64 archives made by the peers at test time (Info-ZIP zip -fz, Python's zipfile with Zip64 forced,
// 7zz with more than 65,535 entries), extracted by the walk and by sfx-extract and compared with the
// source tree and with what Info-ZIP unzip extracts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../unit/walk_zip.h"
#include "walk_host.h"

namespace fs = std::filesystem;
using namespace walktest;

namespace {

std::string Quote(const std::string &s) { return "'" + s + "'"; }

void MakeSourceTree(const fs::path &src) {
  fs::create_directories(src / "sub" / "deeper");
  fs::create_directories(src / "emptydir");
  sfxtest::WriteFile((src / "empty.txt").string(), std::string());
  sfxtest::WriteFile((src / "one.txt").string(), std::string("1"));
  sfxtest::Bytes mid(70000), big(300000);
  uint32_t x = 4242;
  for (auto &b : mid)
    b = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = (uint8_t)((i % 251) ^ (i >> 13));
  sfxtest::WriteFile((src / "sub" / "mid.bin").string(), mid);
  sfxtest::WriteFile((src / "sub" / "deeper" / "big.bin").string(), big);
}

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

// sfx-extract on an archive: its exit status and what it printed.
std::pair<int, std::string> SfxExtract(const std::string &archive, const std::string &dest) {
  const std::string tool = sfxtest::BinaryDir() + "/tools/sfx-extract";
  const std::string log = dest + ".log";
  int status =
      sfxtest::Run(Quote(tool) + " " + Quote(archive) + " " + Quote(dest) + " > " + Quote(log) + " 2>&1");
  sfxtest::Bytes printed = sfxtest::ReadFile(log);
  return {status, std::string(printed.begin(), printed.end())};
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

TEST(WalkZip64Peers, ExtractLikeUnzip) {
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

    auto [status, printed] = SfxExtract(archive, engine);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Tree(engine), extracted);
  }
}

// 7zz writes the Zip64 end records once an archive has more entries than the end record can count.
TEST(WalkZip64Peers, MoreThan65535EntriesFrom7zz) {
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
  auto [status, printed] = SfxExtract(archive, engine);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Tree(engine), extracted);
}

} // namespace
