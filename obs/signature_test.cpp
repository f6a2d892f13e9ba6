#include "obs/signature.h"

#include <gtest/gtest.h>

namespace uploader::obs {
namespace {

constexpr const char* kDate = "Tue, 05 Mar 2024 08:09:10 GMT";

TEST(StringToSignTest, TheThreeRequestKindsOfAnUpload) {
  struct Case {
    const char* kind;
    HeaderList headers;
    const char* resource;
    const char* expected;
  } cases[] = {
      {"zip upload",
       {{"Host", "b.h:443"}, {"Content-Type", "application/zip"}, {"Date", kDate}},
       "/b/pkg/a.zip",
       "PUT\n\napplication/zip\nTue, 05 Mar 2024 08:09:10 GMT\n/b/pkg/a.zip"},
      {"gz upload",
       {{"Content-Type", "text/plain"}, {"Date", kDate}, {"x-amz-meta-Content-Encoding", "gzip"}},
       "/b/pkg/a.gz",
       "PUT\n\ntext/plain\nTue, 05 Mar 2024 08:09:10 GMT\nx-amz-meta-content-encoding:gzip\n"
       "/b/pkg/a.gz"},
      {"metadata modification",
       {{"Date", kDate}, {"x-amz-metadata-directive", "REPLACE_NEW"}},
       "/b/pkg/a.gz?metadata",
       "PUT\n\n\nTue, 05 Mar 2024 08:09:10 GMT\nx-amz-metadata-directive:REPLACE_NEW\n"
       "/b/pkg/a.gz?metadata"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringToSign("PUT", c.headers, c.resource), c.expected) << c.kind;
  }
}

TEST(StringToSignTest, AmzHeadersSortedJoinedAndMetaValuesTrimmed) {
  HeaderList headers = {{"X-Amz-Meta-Zeta", "  padded  "},
                        {"x-amz-acl", "private"},
                        {"Content-MD5", "md5=="},
                        {"x-amz-meta-multi", "one"},
                        {"User-Agent", "not signed"},
                        {"X-AMZ-META-MULTI", " two "},
                        {"date", kDate}};
  EXPECT_EQ(StringToSign("PUT", headers, "/b/k"),
            "PUT\nmd5==\n\nTue, 05 Mar 2024 08:09:10 GMT\nx-amz-acl:private\n"
            "x-amz-meta-multi:one,two\nx-amz-meta-zeta:padded\n/b/k");
}

// The published examples of Signature Version 2 (object GET and PUT).
TEST(SignStringTest, MatchesThePublishedExamples) {
  const char* secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  EXPECT_EQ(
      SignString(secret,
                 "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/awsexamplebucket1/photos/puppy.jpg"),
      "qgk2+6Sv9/oM7G3qLEjTH1a1l1g=");
  EXPECT_EQ(SignString(secret,
                       "PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\n"
                       "/awsexamplebucket1/photos/puppy.jpg"),
            "iqRzw+ileNPu1fhspnRs8nOjjIA=");
  EXPECT_EQ(AuthorizationValue("AKIAIOSFODNN7EXAMPLE", "qgk2+6Sv9/oM7G3qLEjTH1a1l1g="),
            "AWS AKIAIOSFODNN7EXAMPLE:qgk2+6Sv9/oM7G3qLEjTH1a1l1g=");
}

}  // namespace
}  // namespace uploader::obs
