#include "obs/object_key.h"

#include <gtest/gtest.h>

namespace uploader::obs {
namespace {

TEST(ObjectKeyTest, NameAndKeyFromDirectoryNameAndPath) {
  struct Case {
    const char* fpath;
    const char* obsDir;
    const char* name;
    const char* key;
  } cases[] = {
      {"output/release.zip", "pkg", "release.zip", "pkg/release.zip"},
      {"output/release.zip", "pkg/", "release.zip", "pkg/release.zip"},
      {"output/a.zip", "", "a.zip", "/a.zip"},
      {"output/a.zip", "pkg", "", "pkg/a.zip"},
      {"a.zip", "pkg", "x", "pkg/a.zip"},
      {"output/", "pkg", "", "pkg/"},
      {"output/a.zip", "pkg", "ab", "pkg/ab"},
      {"output/a.zip", "pkg//", "b.zip", "pkg//b.zip"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectKey(c.obsDir, ObjectName(c.fpath, c.name)), c.key)
        << c.fpath << " " << c.obsDir << " " << c.name;
  }
}

TEST(ObjectKeyTest, GzFilesByTheExtensionOfTheLastElement) {
  struct Case {
    const char* fpath;
    const char* extension;
    bool gz;
  } cases[] = {
      {"out/x.tar.gz", ".gz", true}, {"out/.gz", ".gz", true}, {"x.gz", ".gz", true},
      {"out/x.GZ", ".GZ", false},    {"out.gz/x", "", false},  {"out/x.gzip", ".gzip", false},
      {"out/x.zip", ".zip", false},  {"", "", false},          {"out/x.", ".", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExtension(c.fpath), c.extension) << c.fpath;
    EXPECT_EQ(IsGzFile(c.fpath), c.gz) << c.fpath;
  }
}

TEST(ObjectKeyTest, AddressFollowsTheEndpoint) {
  struct Case {
    const char* endpoint;
    const char* key;
    const char* address;
  } cases[] = {
      {"obs.example-region.example.com", "pkg/release.zip",
       "//bucket.obs.example-region.example.com/pkg/release.zip"},
      {"obs.example.com", "/a.zip", "//bucket.obs.example.com//a.zip"},
      {"obs.example.com", "pkg/a b ü.zip", "//bucket.obs.example.com/pkg/a b ü.zip"},
      {"https://obs.example.com", "pkg/a.zip", "//bucket.obs.example.com/pkg/a.zip"},
      {"http://localhost:9000", "pkg/a.zip", "//bucket.localhost:9000/pkg/a.zip"},
      {"127.0.0.1", "pkg/a.zip", "//127.0.0.1/bucket/pkg/a.zip"},
      {"http://127.0.0.1:8080/", "pkg/a.zip", "//127.0.0.1:8080/bucket/pkg/a.zip"},
      {"http://[::1]:9000", "pkg/a.zip", "//[::1]:9000/bucket/pkg/a.zip"},
      {"[::1]", "pkg/a.zip", "//[::1]/bucket/pkg/a.zip"},
      {"https://[2001:db8::1]:8443/", "pkg/a.zip", "//[2001:db8::1]:8443/bucket/pkg/a.zip"},
  };
  for (const Case& c : cases) {
    base::Result<Endpoint> endpoint = PrepareEndpoint(c.endpoint);
    ASSERT_TRUE(endpoint.ok()) << c.endpoint;
    EXPECT_EQ(ObjectAddress(endpoint.value(), "bucket", c.key), c.address) << c.endpoint;
  }
}

}  // namespace
}  // namespace uploader::obs
