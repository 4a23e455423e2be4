// mksfx's reading and replacing of the execution level in a manifest (--info, --admin): the level of the
// requestedExecutionLevel element, whatever its namespace prefix, quotes, blanks and attribute order, and
// nothing else; every other byte stays.
#include <gtest/gtest.h>

#include <string>

#include "publisher.h"

namespace {

mksfx::Bytes Text(const std::string &text) { return mksfx::Bytes(text.begin(), text.end()); }

TEST(MksfxManifest, ExecutionLevelIsFoundAndReplacedAlone) {
  struct Case {
    const char *manifest;
    const char *level; // nullptr: none found
    const char *admin; // the manifest with requireAdministrator
  } cases[] = {
      {R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)", "asInvoker",
       R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)"},
      // Other attribute order, single quotes, blanks and line breaks around '='.
      {"<requestedExecutionLevel uiAccess='false'\r\n   level = 'highestAvailable' />", "highestAvailable",
       "<requestedExecutionLevel uiAccess='false'\r\n   level = 'requireAdministrator' />"},
      // A namespace prefix on the element, as some tools write it.
      {R"(<ms_asmv3:requestedExecutionLevel level="asInvoker"></ms_asmv3:requestedExecutionLevel>)",
       "asInvoker",
       R"(<ms_asmv3:requestedExecutionLevel level="requireAdministrator"></ms_asmv3:requestedExecutionLevel>)"},
      // The name in a comment or in another element's name is no element; a level of another element is
      // not this one's.
      {R"(<!-- requestedExecutionLevel level="x" --><requestedExecutionLevels level="y"/>)"
       R"(<requestedExecutionLevel level="asInvoker"/>)",
       "asInvoker",
       R"(<!-- requestedExecutionLevel level="x" --><requestedExecutionLevels level="y"/>)"
       R"(<requestedExecutionLevel level="requireAdministrator"/>)"},
      // An attribute whose name ends in "level" is not the level.
      {R"(<requestedExecutionLevel xlevel="a" level="asInvoker"/>)", "asInvoker",
       R"(<requestedExecutionLevel xlevel="a" level="requireAdministrator"/>)"},
      {R"(<requestedExecutionLevel uiAccess="false"/>)", nullptr, nullptr},
      {R"(<requestedExecutionLevel level="asInvoker)", nullptr, nullptr},
      {"<assembly/>", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.manifest);
    std::optional<std::string> level = mksfx::ManifestExecutionLevel(Text(c.manifest));
    ASSERT_EQ(level.has_value(), c.level != nullptr);
    if (!c.level) {
      EXPECT_THROW(mksfx::WithExecutionLevel(Text(c.manifest), "requireAdministrator", "stub"),
                   mksfx::Failure);
      continue;
    }
    EXPECT_EQ(*level, c.level);
    EXPECT_EQ(mksfx::WithExecutionLevel(Text(c.manifest), "requireAdministrator", "stub"), Text(c.admin));
  }
}

} // namespace
