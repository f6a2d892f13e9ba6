// The fixed messages of object storage: the upload's console lines and the texts of the
// failures that the client makes itself.
#pragma once

#include <string_view>

namespace uploader::obs::messages {

// UploadFile's lines: before the first attempt ("writing file <fpath> => <key>"), after
// a first attempt that failed, and after a second one that failed too.
inline constexpr std::string_view kWritingFile = "writing file";
inline constexpr std::string_view kWritingTo = "=>";
inline constexpr std::string_view kUploadFailedTryAgain = "upload failed try again";
inline constexpr std::string_view kUploadFailedTwice = "upload obs fail2";

// UploadFile without a client.
inline constexpr std::string_view kInitError = "obs init error";
// InitConfig with no endpoint host.
inline constexpr std::string_view kEndpointNotSet = "endpoint is not set";
// The start of InitConfig's failure for an endpoint setting that cannot be followed;
// " \"<setting>\": <reason>" follows.
inline constexpr std::string_view kInvalidEndpoint = "invalid endpoint";
// An operation without a bucket name.
inline constexpr std::string_view kBucketEmpty = "Bucket is empty";
// InitConfig with a setting that holds a control character:
// "<kInvalidSetting> <variable>: <kHoldsControl>".
inline constexpr std::string_view kInvalidSetting = "invalid setting";
inline constexpr std::string_view kHoldsControl = "holds a control character";
// The start of every service error; "Status=..., Code=..., Message=..., RequestId=..."
// follows.
inline constexpr std::string_view kServiceError = "obs: service returned error: ";

}  // namespace uploader::obs::messages
