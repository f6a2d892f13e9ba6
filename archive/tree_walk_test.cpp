#include "archive/tree_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/expect.h"
#include "tests/support/scratch_dir.h"

namespace uploader::archive {
namespace {

struct Visit {
  std::string path;
  bool hasInfo;
  std::string failure;
};

std::vector<Visit> WalkAll(const std::string& root) {
  std::vector<Visit> visits;
  base::Error result =
      Walk(root, [&](const std::string& path, const FileInfo* info, const base::Error& e) {
        visits.push_back({path, info != nullptr, e.text()});
        return base::Error();
      });
  EXPECT_OK(result);
  return visits;
}

TEST(WalkTest, VisitsDepthFirstInByteOrderWithoutFollowingLinks) {
  testing::ScratchDir dir;
  dir.write("t/b", "");
  dir.write("t/a/z", "");
  dir.write("t/B", "");
  dir.write("t/\xc3\xa9", "");
  std::filesystem::create_directory_symlink(dir.path("t/a"), dir.path("t/link"));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::vector<std::string> paths;
  for (const Visit& visit : WalkAll("./t")) paths.push_back(visit.path);
  // The root stays as passed; children are cleaned; "B" < "a" < "b" < "link" < "é" by bytes.
  EXPECT_EQ(paths, (std::vector<std::string>{"./t", "t/B", "t/a", "t/a/z", "t/b", "t/link",
                                             "t/\xc3\xa9"}));
  ASSERT_EQ(chdir("/"), 0);
}

TEST(WalkTest, WalksARootThatIsALinkThroughItAndNoLinkBelowIt) {
  testing::ScratchDir dir;
  dir.write("real/a", "");
  dir.write("real/file", "");
  std::filesystem::create_directory_symlink("real", dir.path("link"));
  std::filesystem::create_directory_symlink("link", dir.path("link2"));
  std::filesystem::create_symlink("real/file", dir.path("filelink"));
  std::filesystem::create_symlink("nowhere", dir.path("dangling"));
  std::filesystem::create_directory_symlink(dir.path("real"), dir.path("real/inner"));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct Case {
    std::string root;
    std::vector<std::string> paths;  // with the type of each: d, f or l
    std::string failure;             // of the root
  } cases[] = {
      {"link", {"link d", "link/a f", "link/file f", "link/inner l"}, ""},
      {"link2", {"link2 d", "link2/a f", "link2/file f", "link2/inner l"}, ""},
      {"filelink", {"filelink f"}, ""},
      {"dangling", {"dangling -"}, "stat dangling: no such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    base::Error rootFailure;
    EXPECT_OK(
        Walk(c.root, [&](const std::string& path, const FileInfo* info, const base::Error& e) {
          const char* type = info == nullptr                      ? "-"
                             : info->type == FileType::kDirectory ? "d"
                             : info->type == FileType::kRegular   ? "f"
                             : info->type == FileType::kSymlink   ? "l"
                                                                  : "?";
          seen.push_back(path + " " + type);
          if (path == c.root) rootFailure = e;
          return base::Error();
        }));
    EXPECT_EQ(seen, c.paths) << c.root;
    EXPECT_EQ(rootFailure.text(), c.failure) << c.root;
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST(WalkTest, ReportsAMissingRootToTheCallbackAndEndsWithItsResult) {
  base::Error seen;
  base::Error result = Walk("/nonexistent-root",
                            [&](const std::string&, const FileInfo* info, const base::Error& e) {
                              EXPECT_EQ(info, nullptr);
                              seen = e;
                              return base::Error("stop");
                            });
  EXPECT_EQ(seen.text(), "lstat /nonexistent-root: no such file or directory");
  EXPECT_EQ(result.text(), "stop");
  // A root holding a NUL byte is not walked as the shorter path before it ("/tmp").
  const std::string withNul("/tmp\0x", 6);
  result =
      Walk(withNul, [&](const std::string&, const FileInfo*, const base::Error& e) { return e; });
  EXPECT_EQ(result.text(), "lstat " + withNul + ": invalid argument");
}

TEST(WalkTest, ACallbackFailureOnADirectoryKeepsItClosed) {
  testing::ScratchDir dir;
  dir.write("t/d/inner", "");
  dir.write("t/e", "");
  std::vector<std::string> paths;
  base::Error result =
      Walk(dir.path("t"), [&](const std::string& path, const FileInfo*, const base::Error&) {
        paths.push_back(path);
        return path == dir.path("t/d") ? base::Error("no") : base::Error();
      });
  EXPECT_EQ(result.text(), "no");
  EXPECT_EQ(paths, (std::vector<std::string>{dir.path("t"), dir.path("t/d")}));
}

}  // namespace
}  // namespace uploader::archive
