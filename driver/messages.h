// The fixed messages of the release run: the driver's own console lines, in the order a
// run prints them, and the texts of the size conversion's failure.
#pragma once

#include <string_view>

namespace uploader::driver::messages {

// Either configuration file could not be read.
inline constexpr std::string_view kConfigUnreadable = "读取配置文件错误";
// Before packing the staging directory.
inline constexpr std::string_view kPacking = "压缩文件中...";
// The upload gave neither an error nor an address.
inline constexpr std::string_view kNoUploadAddress = "上传zipfile错误";
// After the upload, then the address line that starts with kUploadedTo.
inline constexpr std::string_view kUploaded = "上传中...";
inline constexpr std::string_view kUploadedTo = "succ uploaded=>";
// The size text did not convert; the failure's text follows.
inline constexpr std::string_view kSizeUnconverted = "转换size string->int 错误:";
// The release is recorded.
inline constexpr std::string_view kReleased = "上传成功";

// Another run holds the project's lock: "<kLockVerb> <lock file>: <kHeldByAnotherRun>".
inline constexpr std::string_view kLockVerb = "lock";
inline constexpr std::string_view kHeldByAnotherRun = "another run of this project holds it";

// A staging configuration whose paths would leave the staging directory:
// '<kStagingDest> "" <kNoStaging>' and '<kStagingEntry or kStagingModify> "<value>"
// <kLeavesStaging> "<Dest>"'.
inline constexpr std::string_view kStagingDest = "uploader.json: Tarvello.Dest";
inline constexpr std::string_view kNoStaging = "names no staging directory";
inline constexpr std::string_view kStagingEntry = "uploader.json: Tarvello.Files entry";
inline constexpr std::string_view kStagingModify = "uploader.json: Tarvello.Modify";
inline constexpr std::string_view kLeavesStaging = "leaves the staging directory";
// A version that would put the archive outside the output directory:
// '<kVersionValue> "<version>" <kLeavesOutput> "<kOutputDirectory>"'.
inline constexpr std::string_view kVersionValue = "package.json: version";
inline constexpr std::string_view kLeavesOutput = "leaves the output directory";
inline constexpr std::string_view kOutputDirectory = "output";

// The size conversion's failure: "<kSizeConversion>: parsing "<text>": <reason>".
inline constexpr std::string_view kSizeConversion = "ParseInt";
inline constexpr std::string_view kInvalidSyntax = "invalid syntax";
inline constexpr std::string_view kOutOfRange = "value out of range";

}  // namespace uploader::driver::messages
