#include "driver/command_line.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace uploader::driver {
namespace {

TEST(ParseCommandLineTest, Table) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<Command> command;  // none: refused with `refusal`
    const char* refusal;
  } cases[] = {
      {{}, Command::kRelease, nullptr},
      {{"--help"}, Command::kHelp, nullptr},
      {{"-h"}, Command::kHelp, nullptr},
      {{"--version"}, Command::kVersion, nullptr},
      {{"--bogus"}, std::nullopt, R"(uploader: unknown argument "--bogus"; see uploader --help)"},
      {{"-"}, std::nullopt, R"(uploader: unknown argument "-"; see uploader --help)"},
      {{"--"}, std::nullopt, R"(uploader: unknown argument "--"; see uploader --help)"},
      {{""}, std::nullopt, R"(uploader: unknown argument ""; see uploader --help)"},
      {{"--helpx"}, std::nullopt, R"(uploader: unknown argument "--helpx"; see uploader --help)"},
      {{"--he"}, std::nullopt, R"(uploader: unknown argument "--he"; see uploader --help)"},
      {{"-help"}, std::nullopt, R"(uploader: unknown argument "-help"; see uploader --help)"},
      {{"--HELP"}, std::nullopt, R"(uploader: unknown argument "--HELP"; see uploader --help)"},
      {{"-hv"}, std::nullopt, R"(uploader: unknown argument "-hv"; see uploader --help)"},
      {{"-v"}, std::nullopt, R"(uploader: unknown argument "-v"; see uploader --help)"},
      {{"-V"}, std::nullopt, R"(uploader: unknown argument "-V"; see uploader --help)"},
      {{"--version=1"},
       std::nullopt,
       R"(uploader: unknown argument "--version=1"; see uploader --help)"},
      {{"help"}, std::nullopt, R"(uploader: unknown argument "help"; see uploader --help)"},
      {{" --help"}, std::nullopt, R"(uploader: unknown argument " --help"; see uploader --help)"},
      {{"release"}, std::nullopt, R"(uploader: unknown argument "release"; see uploader --help)"},
      // The first argument refused is the one named, whatever follows it.
      {{"--bogus", "--help"},
       std::nullopt,
       R"(uploader: unknown argument "--bogus"; see uploader --help)"},
      {{"--help", "x"},
       std::nullopt,
       R"(uploader: unexpected argument "x" after --help; see uploader --help)"},
      {{"--help", "--help"},
       std::nullopt,
       R"(uploader: unexpected argument "--help" after --help; see uploader --help)"},
      {{"-h", "--version"},
       std::nullopt,
       R"(uploader: unexpected argument "--version" after -h; see uploader --help)"},
      {{"--version", ""},
       std::nullopt,
       R"(uploader: unexpected argument "" after --version; see uploader --help)"},
      {{"--version", "--help", "x"},
       std::nullopt,
       R"(uploader: unexpected argument "--help" after --version; see uploader --help)"},
      // Whatever bytes the argument holds, the refusal stays one readable line: the
      // argument is quoted by base::QuoteText (its own tests hold the other escapes).
      {{"a\nb\r\t"}, std::nullopt, R"(uploader: unknown argument "a\nb\r\t"; see uploader --help)"},
      {{"--hélp"}, std::nullopt, R"(uploader: unknown argument "--hélp"; see uploader --help)"},
      {{"-h", "\x7f"},
       std::nullopt,
       R"(uploader: unexpected argument "\x7f" after -h; see uploader --help)"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (std::string_view arg : c.args) shown += " [" + std::string(arg) + "]";
    base::Result<Command> got = ParseCommandLine(c.args);
    if (c.command) {
      ASSERT_TRUE(got.ok()) << shown << ": " << got.error().text();
      EXPECT_EQ(got.value(), *c.command) << shown;
    } else {
      ASSERT_FALSE(got.ok()) << shown;
      EXPECT_EQ(got.error().text(), c.refusal) << shown;
    }
  }
}

// libcurl's own summary ("libcurl/8.0 OpenSSL/3.0.1 zlib/1.2.13 ...") names the versions
// of itself and of the OpenSSL and zlib loaded in the process: the lines must agree.
TEST(LibraryVersionsTest, AgreeWithLibcurlsSummary) {
  std::vector<std::string> lines;
  std::istringstream text(LibraryVersions());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << LibraryVersions();

  const std::string summary = curl_version();
  struct Line {
    std::string prefix;
    std::string word;  // the version as libcurl's summary shows it
  } expected[] = {{"libcurl ", "libcurl/"}, {"OpenSSL ", "OpenSSL/"}, {"zlib ", "zlib/"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_EQ(line.rfind(expected[i].prefix, 0), 0u) << line;
    std::string version = line.substr(expected[i].prefix.size());
    version = version.substr(0, version.find(' '));  // OpenSSL's text goes on with a date
    ASSERT_FALSE(version.empty()) << line;
    EXPECT_NE(summary.find(expected[i].word + version), std::string::npos)
        << line << " vs " << summary;
  }
}

}  // namespace
}  // namespace uploader::driver
