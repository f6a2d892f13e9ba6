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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// One part of a multipart upload (PUT ?partNumber=N&uploadId=ID): `length` bytes from
// `body`, which must rewind for a re-send, with their MD5 as Content-MD5.
struct UploadPartInput {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  int PartNumber = 0;
  BodyReader* Body = nullptr;
  std::int64_t Length = 0;
  // The Base64 MD5 of the part's bytes.
  std::string ContentMd5;
  // Told the bytes sent of each send; see HttpRequest.
  std::function<void(std::int64_t)> OnProgress;
  // Checked before each send, in each pause and while sending: true ends the operation.
  std::function<bool()> GiveUp;
};

// A part that went up: its number and the ETag the service gave it.
struct UploadedPart {
  int PartNumber = 0;
  std::string ETag;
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

  // Starts a multipart upload of the object `input` names (POST ?uploads), with the
  // Content-Type and user metadata PutFile would send; `input.SourceFile` is only used to
  // choose the type. Returns the upload ID. Fails as PutFile does, or when the response
  // holds no upload ID. `giveUp` ends it before a send or in a pause, never during a send,
  // whose answer may hold an upload that must be aborted.
  base::Result<std::string> InitiateMultipartUpload(const PutFileInput& input,
                                                    const std::function<bool()>& giveUp);

  // Sends one part. Returns the ETag the service answered. Fails as PutFile does.
  base::Result<std::string> UploadPart(const UploadPartInput& input);

  // Puts the object together from `parts`, in the order given (POST ?uploadId=ID), given
  // up as the start is. Returns the status code. Fails as PutFile does, also for a
  // success response whose body is an error document (the service may send one after it
  // has begun to answer).
  base::Result<int> CompleteMultipartUpload(const std::string& bucket, const std::string& key,
                                            const std::string& uploadId,
                                            const std::vector<UploadedPart>& parts,
                                            const std::function<bool()>& giveUp);

  // Ends a multipart upload and frees its parts (DELETE ?uploadId=ID). An upload the
  // service no longer knows (404) is as good as aborted. Fails as PutFile does otherwise.
  // Nothing gives it up: it is what cleans up after everything else was given up.
  base::Error AbortMultipartUpload(const std::string& bucket, const std::string& key,
                                   const std::string& uploadId);

  // Fills part `number` of the upload `uploadId` of `key` with the bytes `first` to `last`
  // (inclusive) of the object `sourceKey` in the same bucket, copied by the service (PUT
  // ?partNumber=N&uploadId=ID with x-amz-copy-source and x-amz-copy-source-range).
  // Returns the part's ETag. Fails as CompleteMultipartUpload does, or when the answer
  // holds no ETag.
  base::Result<std::string> CopyPart(const std::string& bucket, const std::string& key,
                                     const std::string& uploadId, int number,
                                     const std::string& sourceKey, std::int64_t first,
                                     std::int64_t last, const std::function<bool()>& giveUp);

  // Gives the object of `input` its Content-Type and user metadata anew, as PutFile would
  // send them (a copy of the object onto itself with the directive REPLACE). Fails as
  // CompleteMultipartUpload does.
  base::Error ReplaceMetadata(const PutFileInput& input, const std::function<bool()>& giveUp);

  // The prepared endpoint.
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  struct Operation;
  // The URL of the object `key` in `bucket`, key percent-encoded, port always written.
  std::string ObjectUrl(const std::string& bucket, const std::string& key) const;
  // The operation on the object `key` in `bucket` with the sub-resource `query` (sorted
  // by name and signed as is; the URL carries it percent-encoded as `urlQuery`).
  Operation OnObject(const std::string& bucket, const std::string& key, const std::string& query,
                     const std::string& urlQuery) const;
  base::Result<HttpResponse> Run(Operation& operation);
  HttpRequest Prepare(const Operation& operation, const std::string& url) const;

  Credentials credentials_;
  Endpoint endpoint_;
  std::shared_ptr<Transport> transport_;
};

}  // namespace uploader::obs
