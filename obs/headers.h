// HTTP header lists of the storage client's requests and responses.
//
// Requests keep their headers in the order they are written. Responses are read through
// cleaned names: the name in lower case without a leading "x-amz-" or "x-obs-", so the
// service's own headers are found whatever prefix it writes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uploader::obs {

// Header name and value pairs in order; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Response headers by cleaned name, each with all its values in the order received.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// `name` in lower case without a leading "x-amz-" or "x-obs-".
std::string CleanHeaderName(std::string_view name);

// The response headers `headers` by cleaned name, for looking up the service's headers:
// a user metadata header keeps its "meta-" here, so it can never stand in for one of them.
HeaderMap HeadersByCleanName(const HeaderList& headers);

// The response headers `headers` as a result record keeps them: by cleaned name, except
// that a header whose cleaned name begins with "meta-" is stored under the name without
// "meta-".
HeaderMap CleanHeaders(const HeaderList& headers);

// The first value of `name` in `headers`, or the empty text when there is none.
std::string FirstValue(const HeaderMap& headers, const std::string& name);

// The value of the first header in `headers` whose name in lower case is `lowerName`, or
// the empty text when there is none.
std::string FirstHeader(const HeaderList& headers, std::string_view lowerName);

}  // namespace uploader::obs
