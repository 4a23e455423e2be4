// Every regression input in tests/fuzz/regressions (the inputs of faults found by fuzzing or reported,
// kept after their fix) through the whole extraction engine, sfx-extract, built with the sanitizers: it
// must end without a sanitizer report, write nothing beside its destination, and, where a NAME.files
// list stands beside the input, extract exactly the files listed there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(FuzzRegressions, EveryInputEndsCleanlyInsideItsDestination) {
  const std::string tool = sfxtest::BinaryDir() + "/tools/sfx-extract";
  if (!sfxtest::FileExists(tool))
    GTEST_SKIP() << "sfx-extract is not built";
  const fs::path folder = fs::path(sfxtest::SourceDir()) / "tests/fuzz/regressions";
  size_t inputs = 0;
  for (auto &entry : fs::directory_iterator(folder)) {
    const fs::path input = entry.path();
    if (input.extension() == ".files")
      continue;
    SCOPED_TRACE(input.filename().string());
    inputs++;
    sfxtest::TempDir temp;
    const std::string dest = temp.file("dest"), log = temp.file("log");
    std::string command = "ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=exitcode=86 '" + tool + "' '" +
                          input.string() + "' '" + dest + "' --password password > '" + log + "' 2>&1";
    int status = sfxtest::Run(command);
    sfxtest::Bytes printed = sfxtest::ReadFile(log);
    std::string text(printed.begin(), printed.end());
    EXPECT_TRUE(status == 0 || status == 255) << status << "\n" << text; // 255: entries lost or a stop
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    std::set<std::string> beside;
    for (auto &e : fs::directory_iterator(temp.path()))
      beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"dest", "log"}));

    fs::path expected = input;
    expected += ".files";
    if (fs::exists(expected)) {
      sfxtest::Bytes listed = sfxtest::ReadFile(expected.string());
      std::istringstream lines(std::string(listed.begin(), listed.end()));
      std::set<std::string> want, got;
      for (std::string line; std::getline(lines, line);)
        if (!line.empty())
          want.insert(line);
      for (auto &e : fs::recursive_directory_iterator(dest))
        if (e.is_regular_file())
          got.insert(fs::relative(e.path(), dest).string());
      EXPECT_EQ(got, want);
      for (auto &e : fs::recursive_directory_iterator(dest))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    }
  }
  EXPECT_GE(inputs, 2u);
}

} // namespace
