#include "base/path.h"

#include <gtest/gtest.h>

namespace uploader::base {
namespace {

TEST(ClimbsOutTest, FindsAParentElementAnywhere) {
  struct Case {
    const char* path;
    bool climbsOut;
  } cases[] = {
      {"..", true},       {"../x", true},   {"a/..", true},    {"dist/../../x", true},
      {"x\n/../y", true}, {"/..", true},    {"a//../b", true}, {"a.js", false},
      {"..a/b..", false}, {".../x", false}, {"./b", false},    {"/abs/x", false},
      {"", false},        {"a//b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ClimbsOut(c.path), c.climbsOut) << c.path;
}

TEST(CleanPathTest, NormalisesLexically) {
  struct Case {
    const char* path;
    const char* clean;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a//b///c", "a/b/c"},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"/..", "/"},
      {"/../a/", "/a"},
      {"/", "/"},
      {"//", "/"},
      {"dist/", "dist"},
      {"./dist/a", "dist/a"},
      {"a/b/../../../x", "../x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
}

TEST(RelativePathTest, NamesTargetBelowBase) {
  struct Case {
    const char* base;
    const char* target;
    const char* relative;  // null: fails
  } cases[] = {
      {"dist", "dist", "."},
      {"./dist", "dist/a.txt", "a.txt"},
      {"dist/", "dist/sub/b", "sub/b"},
      {".", "a", "a"},
      {"..", "../f", "f"},
      {"/", "/etc/x", "etc/x"},
      {"/abs", "/abs/y", "y"},
      {"dist", "distx/a", nullptr},
      {"dist", "/dist/a", nullptr},
      {".", "../a", nullptr},
  };
  for (const Case& c : cases) {
    Result<std::string> relative = RelativePath(c.base, c.target);
    if (c.relative == nullptr) {
      EXPECT_FALSE(relative.ok()) << c.base << " " << c.target;
    } else {
      ASSERT_TRUE(relative.ok()) << c.base << " " << c.target;
      EXPECT_EQ(relative.value(), c.relative);
    }
  }
}

}  // namespace
}  // namespace uploader::base
