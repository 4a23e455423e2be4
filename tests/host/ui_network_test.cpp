// The completion's network forms against a scripted workgroup: "\" lists the servers of the first
// workgroup, "\\NAME" those beginning with NAME in any case, "\\SERVER\" the disk shares of every server
// beginning with SERVER, and a path inside a share its folders. The provider's library is loaded at run
// time (the Linux layer answers only its full path in the system folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../unit/completion_candidates.h"
#include "platform/host/desktop.h"
#include "startup/startup.h"
#include "test_support.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

class NetworkCandidates : public ::testing::Test {
protected:
  void SetUp() override {
    DesktopReset();
    for (const char *name : {"sub1", "sub2", "other"})
      fs::create_directories(dir.file(name));
    sfxtest::WriteFile(dir.file("subfile"), std::string("not a folder"));
    DesktopSetNetwork({
        {L"WORKGROUP",
         {{L"SERVER",
           {{L"share", RESOURCETYPE_DISK, dir.path()},
            {L"printer", RESOURCETYPE_PRINT, ""},
            {L"public", RESOURCETYPE_DISK, ""}}},
          {L"server2", {{L"data", RESOURCETYPE_DISK, ""}}},
          {L"SEAGULL", {}},
          {L"OTHER", {{L"files", RESOURCETYPE_DISK, ""}}}}},
        // Only the first workgroup is ever searched.
        {L"SECOND", {{L"SELDOM", {{L"kept", RESOURCETYPE_DISK, ""}}}}},
    });
  }
  void TearDown() override {
    StringListClear();
    DesktopReset();
  }

  static std::vector<std::wstring> Candidates(const std::wstring &text) { return CompletionCandidates(text); }

  sfxtest::TempDir dir;
};

using Names = std::vector<std::wstring>;

TEST_F(NetworkCandidates, BackslashListsEveryServerOfTheFirstWorkgroup) {
  EXPECT_EQ(Candidates(L"\\"), (Names{L"\\\\SERVER", L"\\\\server2", L"\\\\SEAGULL", L"\\\\OTHER"}));
  // The top of the network, then the first workgroup: nothing else is opened.
  EXPECT_EQ(DesktopNetworkOpens(), (Names{L"", L"WORKGROUP"}));
  EXPECT_EQ(Candidates(L"\\\\"), (Names{L"\\\\SERVER", L"\\\\server2", L"\\\\SEAGULL", L"\\\\OTHER"}));
}

TEST_F(NetworkCandidates, ServerNamesFilteredInAnyCase) {
  EXPECT_EQ(Candidates(L"\\\\SE"), (Names{L"\\\\SERVER", L"\\\\server2", L"\\\\SEAGULL"}));
  EXPECT_EQ(Candidates(L"\\\\se"), (Names{L"\\\\SERVER", L"\\\\server2", L"\\\\SEAGULL"}));
  EXPECT_EQ(Candidates(L"\\\\Serv"), (Names{L"\\\\SERVER", L"\\\\server2"}));
  EXPECT_EQ(Candidates(L"\\\\other"), (Names{L"\\\\OTHER"}));
  EXPECT_TRUE(Candidates(L"\\\\SELDOM").empty());
  EXPECT_TRUE(Candidates(L"\\\\X").empty());
}

TEST_F(NetworkCandidates, ServerAndBackslashListsDiskSharesOfEveryMatchingServer) {
  EXPECT_EQ(Candidates(L"\\\\SERVER\\"),
            (Names{L"\\\\SERVER\\share", L"\\\\SERVER\\public", L"\\\\server2\\data"}));
  EXPECT_EQ(Candidates(L"\\\\server2\\"), (Names{L"\\\\server2\\data"}));
  EXPECT_TRUE(Candidates(L"\\\\SEAGULL\\").empty()) << "a server without shares";
  EXPECT_TRUE(Candidates(L"\\\\NOBODY\\").empty());
  EXPECT_EQ(ServerListCount(), 0) << "the server names are not kept";
}

TEST_F(NetworkCandidates, PathInsideAShareListsItsFolders) {
  std::vector<std::wstring> found = Candidates(L"\\\\SERVER\\share\\sub");
  EXPECT_EQ(std::set<std::wstring>(found.begin(), found.end()),
            (std::set<std::wstring>{L"\\\\SERVER\\share\\sub1", L"\\\\SERVER\\share\\sub2"}));
  found = Candidates(L"\\\\server\\SHARE\\");
  EXPECT_EQ(std::set<std::wstring>(found.begin(), found.end()),
            (std::set<std::wstring>{L"\\\\server\\SHARE\\sub1", L"\\\\server\\SHARE\\sub2",
                                    L"\\\\server\\SHARE\\other"}));
  EXPECT_TRUE(Candidates(L"\\\\SERVER\\public\\x").empty()) << "a share with nothing behind it";
  // A share name without anything behind it is not a folder search of the server.
  EXPECT_TRUE(Candidates(L"\\\\SERVER\\sha").empty());
}

TEST_F(NetworkCandidates, NoNetworkGivesNothing) {
  DesktopSetNetwork({});
  EXPECT_TRUE(Candidates(L"\\").empty());
  EXPECT_TRUE(Candidates(L"\\\\SERVER\\").empty());
  EXPECT_TRUE(DesktopNetworkOpens().empty());
}

} // namespace
