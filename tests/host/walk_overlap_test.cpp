// Non-recursive zip bombs (made by make_overlap_bombs.py): central headers that all point at one local
// header, and local headers quoted inside the previous entry's Deflate stream (the 42 KB construction,
// 250 entries over a 21 MiB kernel, and the 10 MB one, 65534 entries). The walk is driven by the local
// headers and steps over each entry's data, so it must write no more than the entries it actually
// reaches declare: one file, never the gigabytes the central directory adds up to.
#include <gtest/gtest.h>

#include <sstream>

#include "../unit/walk_zip.h"
#include "walk_host.h"

namespace fs = std::filesystem;
using namespace walktest;

namespace {

struct Bomb {
  const char *kind;
  int kernelMib;
  int files;
  uint64_t firstEntrySizeAtMost; // what the one entry the walk reaches declares, rounded up
};

TEST(WalkOverlap, BombsWriteOnlyTheEntriesTheWalkReaches) {
  if (!sfxtest::HaveTool("python3"))
    GTEST_SKIP() << "python3 is not installed";
  const Bomb bombs[] = {
      {"overlap", 21, 250, 22u << 20}, {"quoted", 21, 250, 22u << 20}, {"quoted", 1, 65534, 4u << 20}};
  for (const Bomb &b : bombs) {
    SCOPED_TRACE(std::string(b.kind) + " " + std::to_string(b.files));
    sfxtest::TempDir temp;
    std::string archive = temp.file("bomb.zip");
    std::string out = temp.file("declared.txt");
    std::ostringstream command;
    command << "python3 '" << sfxtest::SourceDir() << "/tests/host/make_overlap_bombs.py' " << b.kind << " '"
            << archive << "' " << b.kernelMib << " " << b.files << " > '" << out << "'";
    ASSERT_EQ(sfxtest::Run(command.str()), 0);
    sfxtest::Bytes declaredText = sfxtest::ReadFile(out);
    std::istringstream declared(std::string(declaredText.begin(), declaredText.end()));
    uint64_t declaredFiles = 0, declaredBytes = 0;
    declared >> declaredFiles >> declaredBytes;
    ASSERT_EQ(declaredFiles, (uint64_t)b.files);
    ASSERT_GT(declaredBytes, 100 * b.firstEntrySizeAtMost) << "not a bomb";

    fs::path dest = fs::path(temp.path()) / "dest";
    WalkOutcome outcome = RunWalk(archive, dest.string());
    EXPECT_EQ(outcome.result, 0u);
    EXPECT_EQ(outcome.cancelState, 0);
    EXPECT_TRUE(outcome.Boxes().empty()) << DesktopTranscript();
    size_t files = 0;
    uint64_t bytes = 0;
    for (auto &e : fs::recursive_directory_iterator(dest)) {
      if (e.is_regular_file()) {
        files++;
        bytes += e.file_size();
      }
    }
    EXPECT_EQ(files, 1u);
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, b.firstEntrySizeAtMost);
  }
}

} // namespace
