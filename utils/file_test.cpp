#include "utils/file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/console.h"
#include "tests/support/expect.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_dir.h"

namespace uploader::utils {
namespace {

using FileTest = testing::ScratchDirTest;

TEST_F(FileTest, ReadAppConfigFillsEveryFieldByExactOrFoldedKey) {
  const std::string exact =
      R"({"Name":"名","Version":"0.1","LastUpdateDate":"d","Icon":"i","RevAssets":["a","b"],)"
      R"("Size":"512MB","Tags":"t","Desc":"<d>","Entry":"e","Type":"y","Key":"tarvello",)"
      R"("InstCount":12})";
  const std::string lower =
      R"({"name":"名","version":"0.1","lastupdatedate":"d","icon":"i","revassets":["a","b"],)"
      R"("size":"512MB","tags":"t","desc":"<d>","entry":"e","type":"y","KEY":"tarvello",)"
      R"("instcount":12})";
  for (const std::string& content : {exact, lower}) {
    WriteFile("app.json", content);
    base::ConsoleCapture capture;
    base::Result<App> app = ReadAppConfig();
    ASSERT_TRUE(app.ok()) << app.error().text();
    EXPECT_EQ(capture.text(), "");
    const App& a = app.value();
    EXPECT_EQ(a.Name, "名");
    EXPECT_EQ(a.Version, "0.1");
    EXPECT_EQ(a.LastUpdateDate, "d");
    EXPECT_EQ(a.Icon, "i");
    EXPECT_EQ(a.RevAssets, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a.Size, "512MB");
    EXPECT_EQ(a.Tags, "t");
    EXPECT_EQ(a.Desc, "<d>");
    EXPECT_EQ(a.Entry, "e");
    EXPECT_EQ(a.Type, "y");
    EXPECT_EQ(a.Key, "tarvello");
    EXPECT_EQ(a.InstCount, 12);
  }
}

TEST_F(FileTest, ReadersReportUnopenableAndUndecodableFiles) {
  struct Case {
    const char* content;  // nullptr: no file; "<dir>": a directory
    bool ok;
    const char* printed;
    const char* error;
  } cases[] = {
      {nullptr, false, "open app.json: no such file or directory\n", "打开文件失败"},
      {"<dir>", false, "", "解析失败"},
      {"", false, "", "解析失败"},
      {"{\"Key\":", false, "", "解析失败"},
      {"{\"InstCount\":12.0}", false, "", "解析失败"},
      {"{\"InstCount\":1e1}", false, "", "解析失败"},
      {"{\"InstCount\":\"12\"}", false, "", "解析失败"},
      {"{\"Unknown\":[1,,2],\"Key\":\"tarvello\"}", false, "", "解析失败"},
      {"null", true, "", ""},
      {"{\"Key\":\"tarvello\"} trailing text", true, "", ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("app.json");
    if (c.content != nullptr && std::string(c.content) == "<dir>") {
      std::filesystem::create_directory("app.json");
    } else if (c.content != nullptr) {
      WriteFile("app.json", c.content);
    }
    base::ConsoleCapture capture;
    base::Result<App> app = ReadAppConfig();
    EXPECT_EQ(app.ok(), c.ok) << (c.content ? c.content : "(none)");
    EXPECT_EQ(app.error().text(), c.error);
    EXPECT_EQ(capture.text(), c.printed);
  }
}

TEST_F(FileTest, ReadConfigReadsTheSection) {
  struct Case {
    std::string content;
    TextList files;
    std::string dest;
  } cases[] = {
      {"{}", std::nullopt, ""},
      {"null", std::nullopt, ""},
      {R"({"Tarvello":{"Files":[],"Dest":"build"}})", std::vector<std::string>{}, "build"},
      {R"({"tarvello":{"files":["a",null],"dest":"b"},"Tarvello":{"Modify":"m"}})",
       std::vector<std::string>{"a", ""}, "b"},
  };
  for (const Case& c : cases) {
    WriteFile("uploader.json", c.content);
    base::Result<Uploader> config = ReadConfig();
    ASSERT_TRUE(config.ok()) << c.content;
    EXPECT_EQ(config.value().Tarvello.Files, c.files) << c.content;
    EXPECT_EQ(config.value().Tarvello.Dest, c.dest) << c.content;
    EXPECT_EQ(config.value().Tarvello.PackName, "");
  }
  std::filesystem::remove("uploader.json");
  base::ConsoleCapture capture;
  EXPECT_EQ(ReadConfig().error().text(), "打开文件失败");
  EXPECT_EQ(capture.text(), "open uploader.json: no such file or directory\n");
}

TEST_F(FileTest, GetVersionReadsTheTopLevelVersionText) {
  struct Case {
    const char* content;  // nullptr: no file; "<dir>": a directory
    const char* version;
    const char* error;
    const char* printed;
  } cases[] = {
      {"{\"version\":\"1.2.3\"}", "1.2.3", "", ""},
      {" {\"name\":\"x\",\"version\":\"\"} \n", "", "", ""},
      {"{\"version\":\"1\",\"version\":\"2\"}", "2", "", ""},
      {"{\"version\":\"v\\u00e9\"}", "v\xc3\xa9", "", ""},
      {"{\"Version\":\"1\"}", "", "没有版本信息", ""},
      {"{\"a\":{\"version\":\"1\"}}", "", "没有版本信息", ""},
      {"null", "", "没有版本信息", ""},
      {"{\"version\":1}", "", "版本信息不是字符串", ""},
      {"{\"version\":null}", "", "版本信息不是字符串", ""},
      {"{\"version\":true}", "", "版本信息不是字符串", ""},
      {"{\"version\":[\"1\"]}", "", "版本信息不是字符串", ""},
      {"{\"version\":{}}", "", "版本信息不是字符串", ""},
      {"[\"1\"]", "", "解析文件失败", "top-level value of package.json is not an object\n"},
      {"\"1\"", "", "解析文件失败", "top-level value of package.json is not an object\n"},
      {"{\"version\":\"1\"} x", "", "解析文件失败",
       "invalid character 'x' after top-level value\n"},
      {"{\"version\":\"1\",\"size\":1e400}", "", "解析文件失败", "number 1e400 is out of range\n"},
      {"", "", "解析文件失败", "unexpected end of JSON input\n"},
      {nullptr, "", "读取文件失败", "open package.json: no such file or directory\n"},
      {"<dir>", "", "读取文件失败", "read package.json: is a directory\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("package.json");
    if (c.content != nullptr && std::string(c.content) == "<dir>") {
      std::filesystem::create_directory("package.json");
    } else if (c.content != nullptr) {
      WriteFile("package.json", c.content);
    }
    base::ConsoleCapture capture;
    base::Result<std::string> version = GetVersion();
    const char* label = c.content ? c.content : "(none)";
    EXPECT_EQ(version.error().text(), c.error) << label;
    if (version.ok()) {
      EXPECT_EQ(version.value(), c.version) << label;
    }
    EXPECT_EQ(capture.text(), c.printed) << label;
  }
}

constexpr const char* kEmptyVersionDb =
    "{\n  \"Label\": \"\",\n  \"Name\": \"\",\n  \"Icon\": \"\",\n  \"Type\": \"\",\n"
    "  \"Version\": \"\",\n  \"SizeM\": 0,\n  \"Url\": \"\",\n  \"Platform\": \"\",\n"
    "  \"Thumbnail\": \"\"\n}";

App FullApp() {
  App app;
  app.Name = "名 <b>&";
  app.Version = "1.0";
  app.RevAssets = std::vector<std::string>{"a.js", "b\"c"};
  app.Size = "12MB";
  app.Key = "tarvello";
  app.InstCount = -3;
  return app;
}

TEST_F(FileTest, WriteAppConfigWritesTheExactLayout) {
  ASSERT_OK(WriteAppConfig(FullApp(), "app-out.json"));
  EXPECT_EQ(ReadFile("app-out.json"),
            "{\n"
            "  \"Name\": \"名 \\u003cb\\u003e\\u0026\",\n"
            "  \"Version\": \"1.0\",\n"
            "  \"LastUpdateDate\": \"\",\n"
            "  \"Icon\": \"\",\n"
            "  \"RevAssets\": [\n"
            "    \"a.js\",\n"
            "    \"b\\\"c\"\n"
            "  ],\n"
            "  \"Size\": \"12MB\",\n"
            "  \"Tags\": \"\",\n"
            "  \"Desc\": \"\",\n"
            "  \"Entry\": \"\",\n"
            "  \"Type\": \"\",\n"
            "  \"Key\": \"tarvello\",\n"
            "  \"InstCount\": -3\n"
            "}");
  EXPECT_EQ(Mode("app-out.json"), 0755u);  // 0777 under the umask 022

  // What is written reads back as the same record.
  std::filesystem::rename("app-out.json", "app.json");
  base::Result<App> back = ReadAppConfig();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().Name, FullApp().Name);
  EXPECT_EQ(back.value().RevAssets, FullApp().RevAssets);
  EXPECT_EQ(back.value().InstCount, -3);
}

TEST_F(FileTest, WriteAppConfigWritesAbsentAndEmptyListsApart) {
  App app;
  ASSERT_OK(WriteAppConfig(app, "absent.json"));
  EXPECT_NE(ReadFile("absent.json").find("\n  \"RevAssets\": null,\n"), std::string::npos);
  app.RevAssets = std::vector<std::string>{};
  ASSERT_OK(WriteAppConfig(app, "empty.json"));
  EXPECT_NE(ReadFile("empty.json").find("\n  \"RevAssets\": [],\n"), std::string::npos);
}

TEST_F(FileTest, WriteVersionDbWritesElevenLinesForAnEmptyRecord) {
  ASSERT_OK(WriteVersionDb(Version(), "db.json"));
  EXPECT_EQ(ReadFile("db.json"), kEmptyVersionDb);
  Version record;
  record.Name = "tarvello";
  record.SizeM = 9223372036854775807;
  record.Url = "https://bucket.example/pkg/a&b.zip";
  ASSERT_OK(WriteVersionDb(record, "db.json"));
  const std::string written = ReadFile("db.json");
  EXPECT_NE(written.find("\n  \"SizeM\": 9223372036854775807,\n"), std::string::npos);
  EXPECT_NE(written.find("\n  \"Url\": \"https://bucket.example/pkg/a\\u0026b.zip\",\n"),
            std::string::npos);
}

TEST_F(FileTest, WritersTruncateKeepingModeAndReportFailures) {
  WriteFile("db.json", std::string(10000, 'x'));
  ASSERT_EQ(::chmod("db.json", 0600), 0);
  ASSERT_OK(WriteVersionDb(Version(), "db.json"));
  EXPECT_EQ(ReadFile("db.json"), kEmptyVersionDb);
  EXPECT_EQ(Mode("db.json"), 0600u);

  struct Case {
    std::string dest;
    std::string printed;
  } cases[] = {
      {"missing/app.json", "open missing/app.json: no such file or directory\n"},
      {"db.json/app.json", "open db.json/app.json: not a directory\n"},
      {"/dev/full", "write /dev/full: not a regular file\n"},
  };
  for (const Case& c : cases) {
    base::ConsoleCapture capture;
    EXPECT_EQ(WriteAppConfig(App(), c.dest).text(), "写入配置文件出错");
    EXPECT_EQ(capture.text(), c.printed);
  }
  EXPECT_FALSE(std::filesystem::exists("missing"));
  // A write that fails part way, as on a full disk.
  App large;
  large.Desc = std::string(4096, 'd');
  base::ConsoleCapture capture;
  {
    testing::FileSizeLimit limit(1000);
    EXPECT_EQ(WriteAppConfig(large, "app.json").text(), "写入配置文件出错");
  }
  EXPECT_EQ(capture.text(), "write app.json: file too large\n");
}

// A device or named pipe as a document is refused before it is opened, so it can neither
// block the run nor be read without end.
TEST_F(FileTest, ReadersRefuseDocumentsThatAreNotFiles) {
  ASSERT_EQ(::mkfifo(ConfigPath.c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", AppConfPath.c_str()), 0);
  ASSERT_EQ(::mkfifo(PackConfPath.c_str(), 0644), 0);
  base::ConsoleCapture capture;
  EXPECT_EQ(ReadConfig().error().text(), "打开文件失败");
  EXPECT_EQ(ReadAppConfig().error().text(), "打开文件失败");
  EXPECT_EQ(GetVersion().error().text(), "读取文件失败");
  EXPECT_EQ(capture.text(),
            "read uploader.json: not a regular file\nread app.json: not a regular file\n"
            "read package.json: not a regular file\n");
}

TEST_F(FileTest, AFailedWriteOfTheRecordLeavesTheEarlierOneWhole) {
  WriteFile("db.json", "earlier record");
  ASSERT_EQ(::chmod("db.json", 0640), 0);
  Version record;
  record.Url = std::string(4096, 'u');
  // A file size limit makes the write fail part way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  base::Error failed;
  std::string printed;
  {
    base::ConsoleCapture capture;
    failed = WriteVersionDb(record, "db.json");
    printed = capture.text();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
  EXPECT_EQ(failed.text(), "写入配置文件出错");
  EXPECT_EQ(printed, "write db.json: file too large\n");
  EXPECT_EQ(ReadFile("db.json"), "earlier record");
  // Nothing but the record is left behind; a later write keeps the record's mode.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"db.json"});
  ASSERT_OK(WriteVersionDb(record, "db.json"));
  EXPECT_EQ(ReadFile("db.json").size(), 4096u + std::strlen(kEmptyVersionDb));
  EXPECT_EQ(Mode("db.json"), 0640u);
}

}  // namespace
}  // namespace uploader::utils
