// Request signatures: AWS Signature Version 2, the HMAC-SHA1 scheme of the S3 REST API.
//
// The string to sign is the method, the "content-md5", "content-type" and "date" values
// (empty where missing), every "x-amz-" header as "name:value,value" in ascending order of
// lower-case names, and the canonical resource "/bucket/encoded-key[?subresource]", one
// per line. The signature is its HMAC-SHA1 keyed with the secret, in standard Base64.
#pragma once

#include <string>
#include <string_view>

#include "obs/headers.h"

namespace uploader::obs {

// The string to sign for a request of `method` with `headers` on `resource`.
std::string StringToSign(std::string_view method, const HeaderList& headers,
                         std::string_view resource);

// The Base64 HMAC-SHA1 of `stringToSign` keyed with `secret`; never fails.
std::string SignString(std::string_view secret, std::string_view stringToSign);

// The "Authorization" value "AWS <accessKeyId>:<signature>".
std::string AuthorizationValue(std::string_view accessKeyId, std::string_view signature);

}  // namespace uploader::obs
