// The destination dialog's text rule for the archive-folder check box, and the completion's folder search
// on each build's real file system: which folders a typed text offers (never files, hidden or system
// folders, nor candidates too long for the dialog), and the second list of the share lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "completion_candidates.h"
#include "startup/startup.h"
#include "test_support.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

std::wstring ApplyChoice(const std::wstring &text, const wchar_t *baseName, int checked, int *applied) {
  WCHAR destination[MAX_PATH];
  lstrcpynW(destination, text.c_str(), MAX_PATH);
  *applied = ApplyArchiveFolderChoice(destination, baseName, checked);
  return destination;
}

TEST(ArchiveFolderChoice, CheckAppendsAndClearCutsTheBaseName) {
  struct Case {
    const wchar_t *text;
    int checked;
    const wchar_t *result;
  } cases[] = {
      {L"D:\\Temp", 1, L"D:\\Temp\\setup\\"},
      {L"D:\\Temp\\setup\\", 0, L"D:\\Temp\\"},
      // Without the name, clearing only settles the final backslash.
      {L"D:\\Data", 0, L"D:\\Data\\"},
      // A backslash follows the first occurrence: nothing is cut.
      {L"D:\\setup\\x\\setup\\", 0, L"D:\\setup\\x\\setup\\"},
      {L"", 1, L"setup\\"},
      // The popup cleared the box while the text still ends with the name: checking adds it once more.
      {L"D:\\Temp\\setup\\", 1, L"D:\\Temp\\setup\\setup\\"},
      // The comparison is exact: another case is not the name.
      {L"D:\\Temp\\SETUP\\", 0, L"D:\\Temp\\SETUP\\"},
      // The first occurrence counts, also inside a longer last name.
      {L"D:\\Temp\\mysetup", 0, L"D:\\Temp\\my\\"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(sfxtest::Narrow(c.text) + (c.checked ? " checked" : " cleared"));
    int applied = 0;
    EXPECT_EQ(ApplyChoice(c.text, L"setup", c.checked, &applied), c.result);
    EXPECT_EQ(applied, 1);
  }
  // An empty base name occurs everywhere and must cut nothing.
  int applied = 0;
  EXPECT_EQ(ApplyChoice(L"D:\\Temp", L"", 0, &applied), L"D:\\Temp\\");
}

TEST(ArchiveFolderChoice, NameThatDoesNotFitLeavesTheTextAsItWas) {
  // 252 characters, a backslash, "setup" and the closing backslash make 259: the most the text may hold.
  std::wstring fits = L"D:\\" + std::wstring(249, L'a');
  int applied = 0;
  std::wstring result = ApplyChoice(fits, L"setup", 1, &applied);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(result, fits + L"\\setup\\");
  EXPECT_EQ(result.size(), 259u);

  std::wstring tooLong = fits + L"b";
  EXPECT_EQ(ApplyChoice(tooLong, L"setup", 1, &applied), tooLong);
  EXPECT_EQ(applied, 0);
  std::wstring full(259, L'c');
  EXPECT_EQ(ApplyChoice(full, L"setup", 1, &applied), full);
  EXPECT_EQ(applied, 0);
}

std::vector<std::wstring> Candidates(const std::wstring &text) { return CompletionCandidates(text); }

std::set<std::wstring> CandidateSet(const std::wstring &text) {
  std::vector<std::wstring> found = Candidates(text);
  return std::set<std::wstring>(found.begin(), found.end());
}

class FolderCandidates : public ::testing::Test {
protected:
  void SetUp() override {
    base = sfxtest::PlatformPath(dir.path());
    for (const char *name : {"alpha", "alps", "beta", "hidden", "system", "both"})
      fs::create_directories(dir.file(name));
    sfxtest::WriteFile(dir.file("alpha.txt"), std::string("a file, not a folder"));
    sfxtest::WriteFile(dir.file("afile"), std::string("x"));
    ASSERT_TRUE(SetFileAttributesW((base + L"\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW((base + L"\\system").c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(
        SetFileAttributesW((base + L"\\both").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    if (!(GetFileAttributesW((base + L"\\hidden").c_str()) & FILE_ATTRIBUTE_HIDDEN))
      GTEST_SKIP() << "this file system keeps no hidden attribute";
  }
  void TearDown() override { StringListClear(); }

  std::wstring In(const wchar_t *name) { return base + L"\\" + name; }

  sfxtest::TempDir dir;
  std::wstring base;
};

TEST_F(FolderCandidates, VisibleSubfoldersOfATypedFolder) {
  EXPECT_EQ(CandidateSet(base + L"\\"), (std::set<std::wstring>{In(L"alpha"), In(L"alps"), In(L"beta")}));
  // A partial name narrows the list, without regard to case.
  EXPECT_EQ(CandidateSet(base + L"\\al"), (std::set<std::wstring>{In(L"alpha"), In(L"alps")}));
  EXPECT_EQ(CandidateSet(base + L"\\AL"), (std::set<std::wstring>{In(L"alpha"), In(L"alps")}));
  EXPECT_EQ(Candidates(base + L"\\alph"), std::vector<std::wstring>{In(L"alpha")});
  // Hidden and system folders are never offered, not even by their full name.
  EXPECT_TRUE(Candidates(base + L"\\hid").empty());
  EXPECT_TRUE(Candidates(base + L"\\sys").empty());
  EXPECT_TRUE(Candidates(base + L"\\both").empty());
  // Files are never offered.
  EXPECT_TRUE(Candidates(base + L"\\af").empty());
  // A folder without its final backslash offers itself (a sub-folder of its parent).
  EXPECT_EQ(CandidateSet(base), std::set<std::wstring>{base});
  EXPECT_TRUE(Candidates(base + L"\\missing\\").empty());
  EXPECT_TRUE(Candidates(base + L"\\zz").empty());
}

TEST_F(FolderCandidates, InTheOrderTheFolderSearchFindsThem) {
  // Twenty folders made out of order, so that a sorted list would show.
  for (int i = 0; i < 20; ++i)
    fs::create_directories(dir.file("order" + std::to_string(i * 7 % 20)));
  std::vector<std::wstring> found;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.compare(0, 5, "order") == 0)
      found.push_back(base + L"\\" + sfxtest::Widen(name));
  }
  ASSERT_EQ(found.size(), 20u);
  EXPECT_EQ(Candidates(base + L"\\order"), found);
}

TEST_F(FolderCandidates, DriveLetterAndColonStandForTheRoot) {
  std::set<std::wstring> root = CandidateSet(L"Z:\\");
  EXPECT_TRUE(root.count(L"Z:\\tmp")) << "the root of drive Z: holds tmp";
  EXPECT_EQ(CandidateSet(L"Z:"), root);
  EXPECT_EQ(CandidateSet(L"Z"), root);
  EXPECT_EQ(CandidateSet(L"z"), CandidateSet(L"z:\\"));
  for (const std::wstring &candidate : root)
    EXPECT_NE(GetFileAttributesW(candidate.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u)
        << sfxtest::Narrow(candidate);
}

TEST_F(FolderCandidates, PlainWordsGiveNothing) {
  for (const wchar_t *text : {L"word", L"7", L"tmp", L"D:x", L"."})
    EXPECT_TRUE(Candidates(text).empty()) << sfxtest::Narrow(text);
}

TEST_F(FolderCandidates, CandidatesLongerThan259CharactersAreLeftOut) {
  // A name that makes the candidate 259 characters long, and one that makes it 260.
  size_t room = MAX_PATH - 1 - base.size() - 1;
  std::string keptName = std::string(room - 1, 'k') + "x";
  std::string longName = std::string(room, 'k') + "y";
  std::error_code error;
  fs::create_directories(dir.file(keptName), error);
  fs::create_directories(dir.file(longName), error);
  std::wstring kept = base + L"\\" + sfxtest::Widen(keptName);
  if (GetFileAttributesW(kept.c_str()) == INVALID_FILE_ATTRIBUTES || !fs::exists(dir.file(longName)))
    GTEST_SKIP() << "the file system refuses names this long here";
  EXPECT_EQ(Candidates(base + L"\\kkk"), std::vector<std::wstring>{kept});
  EXPECT_EQ(kept.size(), 259u);
}

TEST(ServerList, IsASecondListBesideTheStringList) {
  StringListClear();
  ServerListClear();
  StringListAdd(L"candidate");
  ServerListAdd(L"\\\\ONE");
  ServerListAdd(L"\\\\TWO");
  EXPECT_EQ(StringListCount(), 1);
  EXPECT_EQ(ServerListCount(), 2);
  EXPECT_EQ(std::wstring(ServerListFirst()), L"\\\\ONE");
  // Walking one list leaves the other's position alone.
  EXPECT_EQ(std::wstring(StringListFirst()), L"candidate");
  EXPECT_EQ(std::wstring(ServerListNext()), L"\\\\TWO");
  EXPECT_EQ(ServerListNext(), nullptr);
  EXPECT_EQ(StringListNext(), nullptr);
  ServerListClear();
  EXPECT_EQ(ServerListCount(), 0);
  EXPECT_EQ(ServerListFirst(), nullptr);
  EXPECT_EQ(std::wstring(StringListFirst()), L"candidate");
  StringListClear();
}

} // namespace
