// How an upload names its object, recognises a gzip file and gives the object's address.
//
// The key is "<obsDir><name>" when obsDir ends in "/", else "<obsDir>/<name>" (so an empty
// obsDir gives a key with a leading "/"). A name shorter than 2 bytes is replaced by the
// last element of the local path.
#pragma once

#include <string>
#include <string_view>

#include "obs/endpoint.h"

namespace uploader::obs {

// The object's name: `name` when it has 2 bytes or more, else the part of `fpath` after
// its last "/" (all of it without one, empty when it ends in "/").
std::string ObjectName(std::string_view fpath, std::string_view name);

// The object key for `obsDir` and `obsname`, both inserted as they are.
std::string ObjectKey(std::string_view obsDir, std::string_view obsname);

// The extension of `fpath`: from the last "." of its last element to the end, or empty.
std::string FileExtension(std::string_view fpath);

// True when the extension of `fpath` is exactly ".gz".
bool IsGzFile(std::string_view fpath);

// The address of the object `key` without scheme, the key unencoded: "//BUCKET.HOST/KEY"
// for a bare host name endpoint; ":PORT" follows the host when the endpoint names a port,
// and an IPv4 or IPv6 host (in brackets) gives "//HOST[:PORT]/BUCKET/KEY", so the address
// leads where the client sent the object.
std::string ObjectAddress(const Endpoint& endpoint, std::string_view bucket, std::string_view key);

}  // namespace uploader::obs
