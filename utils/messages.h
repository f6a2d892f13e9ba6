// The fixed messages of the release files: what the document operations return (the
// caller prints them) and the separator line of the archive's progress.
#pragma once

#include <string_view>

namespace uploader::utils::messages {

// ReadConfig, ReadAppConfig: the file could not be opened / its first value decoded.
inline constexpr std::string_view kOpenFailed = "打开文件失败";
inline constexpr std::string_view kDecodeFailed = "解析失败";

// GetVersion: "package.json" could not be read / parsed, has no "version", or its
// "version" is not a text.
inline constexpr std::string_view kReadFailed = "读取文件失败";
inline constexpr std::string_view kParseFailed = "解析文件失败";
inline constexpr std::string_view kNoVersion = "没有版本信息";
inline constexpr std::string_view kVersionNotText = "版本信息不是字符串";

// WriteAppConfig, WriteVersionDb: the document could not be written.
inline constexpr std::string_view kWriteFailed = "写入配置文件出错";

// Zip: the first progress line of every entry (56 "-").
inline constexpr std::string_view kSeparatorLine =
    "--------------------------------------------------------";

}  // namespace uploader::utils::messages
