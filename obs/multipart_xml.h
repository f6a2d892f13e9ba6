// The XML documents of a multipart upload: the upload ID in the answer to its start, the
// list of parts that completes it, and the error document the service may send with a
// success status once it has begun to answer a long request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace uploader::obs {

struct UploadedPart;

// The UploadId of an InitiateMultipartUploadResult document. Fails when the body is no
// such document or the ID is empty.
base::Result<std::string> UploadIdOf(std::string_view body);

// The CompleteMultipartUpload document listing `parts` in the order given.
std::string CompleteUploadBody(const std::vector<UploadedPart>& parts);

// The ETag of a CopyPartResult document, or the empty text when it holds none.
std::string CopiedPartETag(std::string_view body);

// True when `body` is an XML document whose root element is "Error".
bool IsErrorDocument(std::string_view body);

}  // namespace uploader::obs
