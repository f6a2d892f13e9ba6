#include "obs/mime_types.h"

#include <gtest/gtest.h>

namespace uploader::obs {
namespace {

TEST(MimeTypesTest, NamedRowsAndLetterCase) {
  struct Case {
    const char* extension;
    const char* type;
  } cases[] = {
      {"zip", "application/zip"},   {"gz", "application/gzip"},
      {"json", "application/json"}, {"txt", "text/plain"},
      {"xml", "text/xml"},          {"html", "text/html"},
      {"tar", "application/x-tar"}, {"7z", "application/x-7z-compressed"},
      {"pdf", "application/pdf"},   {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"ZIP", "application/zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(MimeTypeOfExtension(c.extension), c.type);
  EXPECT_EQ(MimeTypeOfExtension("nosuch"), std::nullopt);
  EXPECT_EQ(MimeTypeOfExtension(""), std::nullopt);
}

TEST(MimeTypesTest, KeyFirstThenLocalPathElseNone) {
  EXPECT_EQ(ContentTypeFor("pkg/a.zip", "out/a.pdf"), "application/zip");
  EXPECT_EQ(ContentTypeFor("pkg/a.unknown", "out/a.pdf"), "application/pdf");
  EXPECT_EQ(ContentTypeFor("pkg/README", "out/a.json"), "application/json");
  EXPECT_EQ(ContentTypeFor("pkg/a.unknown", "out/a"), std::nullopt);
  // The whole key counts as extension when it has no dot: "zip" alone is known.
  EXPECT_EQ(ContentTypeFor("zip", ""), "application/zip");
}

}  // namespace
}  // namespace uploader::obs
