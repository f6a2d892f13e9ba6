// The storage client: the OBS REST operations this program uses, signed and sent through a
// Transport with the client's re-sends and redirects.
//
// Each operation is one send loop: up to 4 sends, plus up to 3 redirects (each adds one
// send), with a random pause before every send after the first. A status below 300 is
// success; 304 and 4xx fail at once with the service error; other 3xx with a "Location"
// are followed, except to another protocol, to a location with user information or from
// https down to http, which fail at once; 5xx and transport failures are sent again while
// sends are left.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "obs/endpoint.h"
#include "obs/metadata_result.h"
#include "obs/transport.h"

namespace uploader::obs {

// The access key pair; requests go out unsigned when either part is empty.
struct Credentials {
  std::string accessKeyId;
  // Used only as the signing key.
  std::string secretAccessKey;
};

// An upload of a local file as an object (PUT Object).
struct PutFileInput {
  std::string Bucket;
  std::string Key;
  // The local file; empty (after trimming) for an empty body.
  std::string SourceFile;
  // Empty: chosen from the key's or the file's extension.
  std::string ContentType;
  // Sent as "x-amz-meta-<name>" headers.
  std::map<std::string, std::string> Metadata;
};

// The result of a successful upload.
struct PutFileOutput {
  BaseOutput Base;
};

// A metadata modification (PUT on the object with the sub-resource "metadata").
struct SetObjectMetadataInput {
  std::string Bucket;
  std::string Key;
};

// The product token sent as "User-Agent".
inline constexpr const char* kUserAgent = "uploader-obs/1.0";

class Client {
 public:
  // A client for `endpoint` that signs with `credentials` (trimmed) and sends through
  // `transport`.
  Client(Credentials credentials, Endpoint endpoint, std::shared_ptr<Transport> transport);

  // Uploads `input.SourceFile` as the object. Fails with "Bucket is empty", the system's
  // text for opening the file, the transport failure text `Put "URL": cause`, the service
  // error, or the error of reading a success body.
  base::Result<PutFileOutput> PutFile(const PutFileInput& input);

  // Sets the object's metadata with the directive "REPLACE_NEW". Fails as PutFile does.
  base::Result<SetObjectMetadataOutput> SetObjectMetadata(const SetObjectMetadataInput& input);

  // The prepared endpoint.
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  struct Operation;
  // The URL of the object `key` in `bucket`, key percent-encoded, port always written.
  std::string ObjectUrl(const std::string& bucket, const std::string& key) const;
  base::Result<HttpResponse> Run(Operation& operation);
  HttpRequest Prepare(const Operation& operation, const std::string& url) const;

  Credentials credentials_;
  Endpoint endpoint_;
  std::shared_ptr<Transport> transport_;
};

}  // namespace uploader::obs
