#include "utils/file.h"

#include <fcntl.h>

#include <cerrno>
#include <string_view>

#include "utils/console.h"
#include "utils/fd.h"
#include "utils/json.h"
#include "utils/json_reader.h"
#include "utils/json_record.h"
#include "utils/json_writer.h"

namespace uploader::utils {
namespace {

constexpr std::string_view kOpenFailed = "打开文件失败";
constexpr std::string_view kDecodeFailed = "解析失败";
constexpr std::string_view kReadFailed = "读取文件失败";
constexpr std::string_view kParseFailed = "解析文件失败";
constexpr std::string_view kNoVersion = "没有版本信息";
constexpr std::string_view kVersionNotText = "版本信息不是字符串";
constexpr std::string_view kWriteFailed = "写入配置文件出错";

// The bytes of an open file, for the streaming JSON reader.
class FileSource : public json::ByteSource {
 public:
  FileSource(int fd, const std::string& path) : fd_(fd), path_(path) {}

  Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    const long count = ReadSome(fd_, buffer, capacity);
    if (count < 0) return SysError("read", path_, errno);
    return static_cast<std::size_t>(count);
  }

 private:
  int fd_;
  const std::string& path_;
};

json::RecordFields FieldsOf(TarvelloUp& section) {
  json::RecordFields fields;
  fields.List("Files", &section.Files)
      .Text("Modify", &section.Modify)
      .Text("PackName", &section.PackName)
      .Text("Dest", &section.Dest);
  return fields;
}

json::RecordFields FieldsOf(Uploader& config) {
  json::RecordFields fields;
  fields.Section("Tarvello", FieldsOf(config.Tarvello));
  return fields;
}

json::RecordFields FieldsOf(App& app) {
  json::RecordFields fields;
  fields.Text("Name", &app.Name)
      .Text("Version", &app.Version)
      .Text("LastUpdateDate", &app.LastUpdateDate)
      .Text("Icon", &app.Icon)
      .List("RevAssets", &app.RevAssets)
      .Text("Size", &app.Size)
      .Text("Tags", &app.Tags)
      .Text("Desc", &app.Desc)
      .Text("Entry", &app.Entry)
      .Text("Type", &app.Type)
      .Text("Key", &app.Key)
      .Integer("InstCount", &app.InstCount);
  return fields;
}

// Reads the first JSON value of the file at `path` into a new record. The decoder's own
// failure text is dropped: the caller only learns that the file could not be decoded.
template <typename Record>
Result<Record> ReadRecord(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    Println(SysError("open", path, errno));
    return Error(std::string(kOpenFailed));
  }
  Record record;
  FileSource source(file.get(), path);
  json::Reader reader(source);
  if (json::DecodeRecord(reader, FieldsOf(record))) return Error(std::string(kDecodeFailed));
  return record;
}

// Makes `bytes` the whole content of `dest`, printing the system's error text of a
// failed step.
Error WriteDocument(const std::string& dest, std::string_view bytes) {
  FileDescriptor file(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
  Error failure;
  if (!file.valid()) {
    failure = SysError("open", dest, errno);
  } else if (const int errnum = WriteAll(file.get(), bytes)) {
    failure = SysError("write", dest, errnum);
  } else if (const int closeErrnum = file.Close()) {
    failure = SysError("close", dest, closeErrnum);
  }
  if (!failure) return Error();
  Println(failure);
  return Error(std::string(kWriteFailed));
}

}  // namespace

Result<Uploader> ReadConfig() { return ReadRecord<Uploader>(ConfigPath); }

Result<App> ReadAppConfig() { return ReadRecord<App>(AppConfPath); }

Result<std::string> GetVersion() {
  std::string content;
  {
    FileDescriptor file(::open(PackConfPath.c_str(), O_RDONLY | O_CLOEXEC));
    Error failure;
    if (!file.valid()) {
      failure = SysError("open", PackConfPath, errno);
    } else if (const int errnum = ReadAll(file.get(), content)) {
      failure = SysError("read", PackConfPath, errnum);
    }
    if (failure) {
      Println(failure);
      return Error(std::string(kReadFailed));
    }
  }
  Result<json::Value> document = json::ParseDocument(content);
  if (document.ok() && document.value().kind() != json::Value::Kind::kNull &&
      !document.value().IsObject()) {
    document = Error("top-level value of " + PackConfPath + " is not an object");
  }
  if (!document.ok()) {
    Println(document.error());
    return Error(std::string(kParseFailed));
  }
  const json::Value* version = document.value().Find("version");
  if (version == nullptr) return Error(std::string(kNoVersion));
  if (!version->IsString()) return Error(std::string(kVersionNotText));
  return version->AsString();
}

Error WriteAppConfig(const App& config, const std::string& dest) {
  json::RecordWriter writer;
  writer.Text("Name", config.Name)
      .Text("Version", config.Version)
      .Text("LastUpdateDate", config.LastUpdateDate)
      .Text("Icon", config.Icon)
      .List("RevAssets", config.RevAssets)
      .Text("Size", config.Size)
      .Text("Tags", config.Tags)
      .Text("Desc", config.Desc)
      .Text("Entry", config.Entry)
      .Text("Type", config.Type)
      .Text("Key", config.Key)
      .Integer("InstCount", config.InstCount);
  return WriteDocument(dest, writer.Finish());
}

Error WriteVersionDb(const Version& version, const std::string& dest) {
  json::RecordWriter writer;
  writer.Text("Label", version.Label)
      .Text("Name", version.Name)
      .Text("Icon", version.Icon)
      .Text("Type", version.Type)
      .Text("Version", version.Version)
      .Integer("SizeM", version.SizeM)
      .Text("Url", version.Url)
      .Text("Platform", version.Platform)
      .Text("Thumbnail", version.Thumbnail);
  return WriteDocument(dest, writer.Finish());
}

}  // namespace uploader::utils
