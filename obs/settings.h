// The object storage settings, read from the environment: OBS_ACCESS_KEY_ID,
// OBS_SECRET_ACCESS_KEY, OBS_ENDPOINT and OBS_BUCKET. None has a built-in value; a missing
// variable reads as the empty text.
//
// Every setting reaches the wire: the key ID and the signature in a header line, the
// endpoint and the bucket in the URL. A control character would end a header line early
// (a CR/LF in the key ID adds header lines of its own, or a second request) and a bucket
// holding "/", ":", "@", "#", "?", "%" or a blank would move the request to another host,
// port or path than the settings name, while the signed request and the file went with
// it. Such settings are refused before anything is sent.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace uploader::obs {

struct Settings {
  std::string accessKeyId;
  // Only ever used as the signing key: never sent, printed or put into an error text.
  std::string secretAccessKey;
  std::string endpoint;
  std::string bucket;
};

// The settings as the environment holds them now; never fails.
Settings SettingsFromEnvironment();

// No error when none of the settings the client is made from (the key ID, the secret and
// the endpoint, in this order) holds an ASCII control character once the white space
// around it is trimmed, as the client trims it. Else fails with
// "invalid setting OBS_ACCESS_KEY_ID: holds a control character", naming the first such
// setting and never its value (one of them is the secret).
base::Error CheckClientSettings(const Settings& settings);

// No error when `bucket` can stand in a URL as one host label or one path segment: it
// holds only ASCII letters, digits, ".", "-" and "_" (every bucket name S3 allows, the
// legacy upper-case and "_" forms included) and is not "." or "..", which a URL would
// take for a path step. Fails with "Bucket is empty" for the empty name, and with
// "Bucket \"<name>\" is invalid: <reason>" (the name quoted by QuoteText) otherwise.
base::Error CheckBucketName(std::string_view bucket);

}  // namespace uploader::obs
