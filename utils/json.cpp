#include "utils/json.h"

namespace uploader::utils::json {

const Value* Value::Find(std::string_view) const { return nullptr; }

Result<Value> ParseDocument(std::string_view) { return Error("json: not built yet"); }

}  // namespace uploader::utils::json
