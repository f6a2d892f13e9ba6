// Reading and writing the JSON documents of a release run.
//
// The readers open the fixed paths of utils/utils.h; the writers take the path to write.
// Each operation prints the system's error text of a failed open, read or write itself
// and then returns its own fixed message, as documented on each call.
#pragma once

#include <string>

#include "base/error.h"
#include "utils/utils.h"

namespace uploader::utils {

// Reads "uploader.json". When the file cannot be opened, prints the system's error text
// and fails with "打开文件失败"; when its first JSON value cannot be decoded into the
// record, fails with "解析失败" and prints nothing.
base::Result<Uploader> ReadConfig();

// Reads "app.json", exactly as ReadConfig reads "uploader.json".
base::Result<App> ReadAppConfig();

// Returns the top-level "version" text of "package.json". Fails with "读取文件失败"
// after printing the system's error text when the file cannot be read, with "解析文件失败"
// after printing the JSON reader's error text when it is not one valid JSON document of
// an object (or null), with "没有版本信息" when there is no "version" key, and with
// "版本信息不是字符串" when the version is not a JSON string (both print nothing).
base::Result<std::string> GetVersion();

// Writes `config` as indented JSON as the whole content of `dest` (created 0777 before
// the umask, or truncated keeping its permission bits; no directory is created). Fails
// with "写入配置文件出错" after printing the system's error text of the failed open,
// write or close. (Encoding cannot fail for the field kinds of the records, so there is
// no "json marshal err" path.) With `below` given, `dest` reads "<below>/<rest>" and no
// symbolic link below `below` is followed to it.
base::Error WriteAppConfig(const App& config, const std::string& dest,
                           const std::string& below = {});

// Writes the release record `version` to `dest` as WriteAppConfig does, except that the
// file is replaced in one step (base/replacement_file.h): a failed write leaves the
// earlier record whole. Fails with "写入配置文件出错" after printing the system's error
// text of the failed step ("open", "write", "fsync", "close" or "rename", naming `dest`).
base::Error WriteVersionDb(const Version& version, const std::string& dest);

}  // namespace uploader::utils
