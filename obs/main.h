// Object storage: the process-wide storage client and the upload of one local file.
//
// The client's settings come from the environment: OBS_ACCESS_KEY_ID,
// OBS_SECRET_ACCESS_KEY, OBS_ENDPOINT and OBS_BUCKET. The secret is used only to sign
// requests; it is never sent, printed or put into an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace uploader::obs {

// The result of a successful upload.
struct OssType {
  // The object's address without scheme, beginning with "//".
  std::string Url;
  // The local file's size in bytes after the upload; 1 when it could not be read.
  std::int64_t Size = 0;
  // The scheme that belongs in front of Url: "https:", or "http:" for an http:// endpoint.
  std::string Scheme = "https:";
};

// What UploadFile gives: a result, or an error, or (after a second attempt that got a
// status other than 200) neither.
struct UploadOutcome {
  std::optional<OssType> obs;
  base::Error err;
};

// Creates the storage client from the settings and makes it the process-wide client.
// Fails with the refusal of a setting that holds a control character ("invalid setting
// ..."), "endpoint is not set" or the refusal of an endpoint setting that cannot be
// followed ("invalid endpoint ..."), leaving any earlier client in place.
base::Error InitConfig();

// Uploads the local file `fpath` as the object "<obsDir>/<name>" (a `name` shorter than
// 2 bytes is replaced by the last element of `fpath`), with one further attempt, and
// prints the upload's console lines. Without a client fails with "obs init error"; a
// bucket setting that CheckBucketName refuses fails both attempts before anything is
// sent.
UploadOutcome UploadFile(const std::string& fpath, const std::string& obsDir,
                         const std::string& name);

}  // namespace uploader::obs
