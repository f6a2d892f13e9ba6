#include "obs/metadata_result.h"

#include <gtest/gtest.h>

#include "base/console.h"

namespace uploader::obs {
namespace {

TEST(MetadataResultTest, PrintsTheWholeRecord) {
  HttpResponse response;
  response.status = 200;
  response.headers = {{"Content-Length", "0"},
                      {"x-amz-request-id", "R1"},
                      {"X-Amz-Meta-Color", "red"},
                      {"x-amz-meta-color", "blue"},
                      {"Cache-Control", "no-cache"},
                      {"Content-Type", "text/plain"},
                      {"x-obs-storage-class", "GLACIER"},
                      {"x-amz-metadata-directive", "REPLACE_NEW"}};
  EXPECT_EQ(FormatMetadataResult(MetadataResultFrom(response)),
            "&{{200 R1 map[cache-control:[no-cache] color:[red blue] content-length:[0] "
            "content-type:[text/plain] metadata-directive:[REPLACE_NEW] request-id:[R1] "
            "storage-class:[GLACIER]]} REPLACE_NEW no-cache    text/plain   COLD map[color:red]}");
}

TEST(MetadataResultTest, UserMetadataNeverStandsInForTheServiceHeaders) {
  HttpResponse response;
  response.status = 200;
  response.headers = {{"x-amz-meta-request-id", "FROM-META"},
                      {"x-amz-request-id", "REAL"},
                      {"x-amz-meta-cache-control", "meta"}};
  SetObjectMetadataOutput result = MetadataResultFrom(response);
  EXPECT_EQ(result.Base.RequestId, "REAL");
  EXPECT_EQ(result.CacheControl, "");
  // The record's header map keeps them under the names without "meta-".
  EXPECT_EQ(result.Base.ResponseHeaders["request-id"],
            (std::vector<std::string>{"FROM-META", "REAL"}));
}

TEST(MetadataResultTest, EmptyFieldsLeaveNothingBetweenBlanks) {
  HttpResponse response;
  response.status = 200;
  EXPECT_EQ(FormatMetadataResult(MetadataResultFrom(response)), "&{{200  map[]}          map[]}");
}

TEST(MetadataResultTest, AbsentRecordAndNoErrorPrintAsNil) {
  base::ConsoleCapture capture;
  base::Println(FormatMetadataResult(std::nullopt), base::Error("boom"));
  base::Println(
      FormatMetadataResult(MetadataResultFrom(HttpResponse{204, "No Content", {}, "", {}})),
      base::Error());
  EXPECT_EQ(capture.text(), "<nil> boom\n&{{204  map[]}          map[]} <nil>\n");
}

TEST(MetadataResultTest, StorageClassTranslation) {
  struct Case {
    const char* value;
    const char* storageClass;
  } cases[] = {
      {"STANDARD", "STANDARD"}, {"STANDARD_IA", "WARM"}, {"WARM", "WARM"},     {"GLACIER", "COLD"},
      {"COLD", "COLD"},         {"standard", ""},        {"DEEP_ARCHIVE", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(TranslateStorageClass(c.value), c.storageClass);

  // x-default-storage-class wins over storage-class.
  HttpResponse response;
  response.status = 200;
  response.headers = {{"x-amz-storage-class", "STANDARD"}, {"x-default-storage-class", "COLD"}};
  EXPECT_EQ(MetadataResultFrom(response).StorageClass, "COLD");
}

}  // namespace
}  // namespace uploader::obs
