#include "utils/file.h"

#include <fcntl.h>

#include <cerrno>
#include <concepts>
#include <string_view>
#include <type_traits>

#include "base/console.h"
#include "base/fd.h"
#include "base/replacement_file.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "utils/messages.h"

namespace uploader::utils {
namespace {

// True when `R` is the record `T`, or `T` as const (for writing it).
template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// The one field list of each record: its JSON keys in the order of written members, each
// bound to its field. `table` is a json::RecordFields that the record is read into, or a
// json::RecordWriter that writes it.
void FieldsOf(auto& table, RecordOf<TarvelloUp> auto& section) {
  table.List("Files", section.Files)
      .Text("Modify", section.Modify)
      .Text("PackName", section.PackName)
      .Text("Dest", section.Dest);
}

void FieldsOf(auto& table, RecordOf<App> auto& app) {
  table.Text("Name", app.Name)
      .Text("Version", app.Version)
      .Text("LastUpdateDate", app.LastUpdateDate)
      .Text("Icon", app.Icon)
      .List("RevAssets", app.RevAssets)
      .Text("Size", app.Size)
      .Text("Tags", app.Tags)
      .Text("Desc", app.Desc)
      .Text("Entry", app.Entry)
      .Text("Type", app.Type)
      .Text("Key", app.Key)
      .Integer("InstCount", app.InstCount);
}

void FieldsOf(auto& table, RecordOf<Version> auto& version) {
  table.Text("Label", version.Label)
      .Text("Name", version.Name)
      .Text("Icon", version.Icon)
      .Text("Type", version.Type)
      .Text("Version", version.Version)
      .Integer("SizeM", version.SizeM)
      .Text("Url", version.Url)
      .Text("Platform", version.Platform)
      .Text("Thumbnail", version.Thumbnail);
}

// The upload configuration is only ever read.
void FieldsOf(json::RecordFields& table, Uploader& config) {
  json::RecordFields section;
  FieldsOf(section, config.Tarvello);
  table.Section("Tarvello", std::move(section));
}

// The bytes of an open file, for the streaming JSON reader.
class FileSource : public json::ByteSource {
 public:
  FileSource(int fd, const std::string& path) : fd_(fd), path_(path) {}

  base::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    const long count = base::ReadSome(fd_, buffer, capacity);
    if (count < 0) return base::SysError("read", path_, errno);
    return static_cast<std::size_t>(count);
  }

 private:
  int fd_;
  const std::string& path_;
};

// Reads the first JSON value of the file at `path` into a new record. The decoder's own
// failure text is dropped: the caller only learns that the file could not be decoded.
template <typename Record>
base::Result<Record> ReadRecord(const std::string& path) {
  base::Result<base::FileDescriptor> file = base::FileDescriptor::Open(path, O_RDONLY);
  if (!file.ok()) {
    base::Println(file.error());
    return base::Error(std::string(messages::kOpenFailed));
  }
  Record record;
  json::RecordFields fields;
  FieldsOf(fields, record);
  FileSource source(file.value().get(), path);
  json::Reader reader(source);
  if (json::DecodeRecord(reader, fields)) return base::Error(std::string(messages::kDecodeFailed));
  return record;
}

// Makes `bytes` the whole content of `dest`, in place: opened (without following a link
// below `below`, when given), truncated and written. Returns the failure of the step that
// failed.
base::Error WriteInPlace(const std::string& dest, const std::string& below,
                         std::string_view bytes) {
  base::Result<base::FileDescriptor> file =
      base::FileDescriptor::OpenBelow(below, dest, O_WRONLY | O_CREAT | O_TRUNC, 0777);
  if (!file.ok()) return file.error();
  if (const int errnum = base::WriteAll(file.value().get(), bytes)) {
    return base::SysError("write", dest, errnum);
  }
  if (const int errnum = file.value().Close()) return base::SysError("close", dest, errnum);
  return base::Error();
}

// Makes `bytes` the whole content of `dest` in one step (base/replacement_file.h): `dest`
// holds its earlier content until all of `bytes` are written. Returns the failure of the
// step that failed, naming `dest`.
base::Error WriteReplacing(const std::string& dest, std::string_view bytes) {
  base::Result<base::ReplacementFile> file = base::ReplacementFile::Open(dest, 0777);
  if (!file.ok()) return file.error();
  // A failed write leaves the file to be discarded with the temporary name.
  if (const int errnum = base::WriteAll(file.value().fd(), bytes)) {
    return base::SysError("write", dest, errnum);
  }
  return file.value().Commit();
}

// The text of `record` as indented JSON.
template <typename Record>
std::string RecordText(const Record& record) {
  json::RecordWriter writer;
  FieldsOf(writer, record);
  return writer.Finish();
}

// A failed write of a document: its system's error text is printed, and the fixed
// message returned.
base::Error WriteFailed(const base::Error& failure) {
  base::Println(failure);
  return base::Error(std::string(messages::kWriteFailed));
}

}  // namespace

base::Result<Uploader> ReadConfig() { return ReadRecord<Uploader>(ConfigPath); }

base::Result<App> ReadAppConfig() { return ReadRecord<App>(AppConfPath); }

base::Result<std::string> GetVersion() {
  std::string content;
  {
    base::Result<base::FileDescriptor> file = base::FileDescriptor::Open(PackConfPath, O_RDONLY);
    base::Error failure;
    if (!file.ok()) {
      failure = file.error();
    } else if (const int errnum = base::ReadAll(file.value().get(), content)) {
      failure = base::SysError("read", PackConfPath, errnum);
    }
    if (failure) {
      base::Println(failure);
      return base::Error(std::string(messages::kReadFailed));
    }
  }
  base::Result<json::DocumentScan> document = json::ScanDocument(content, "version");
  if (document.ok() && document.value().kind != json::Value::Kind::kNull &&
      document.value().kind != json::Value::Kind::kObject) {
    document = base::Error("top-level value of " + PackConfPath + " is not an object");
  }
  if (!document.ok()) {
    base::Println(document.error());
    return base::Error(std::string(messages::kParseFailed));
  }
  if (!document.value().memberFound) return base::Error(std::string(messages::kNoVersion));
  if (document.value().memberKind != json::Value::Kind::kString) {
    return base::Error(std::string(messages::kVersionNotText));
  }
  return std::move(document.value().memberText);
}

base::Error WriteAppConfig(const App& config, const std::string& dest, const std::string& below) {
  if (base::Error failure = WriteInPlace(dest, below, RecordText(config))) {
    return WriteFailed(failure);
  }
  return base::Error();
}

base::Error WriteVersionDb(const Version& version, const std::string& dest) {
  if (base::Error failure = WriteReplacing(dest, RecordText(version))) return WriteFailed(failure);
  return base::Error();
}

}  // namespace uploader::utils
