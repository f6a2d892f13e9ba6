#include "json/case_fold.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace uploader::json {
namespace {

struct FoldPair {
  char32_t from;
  char32_t to;
};

constexpr FoldPair kFoldTable[] = {
#include "json/case_fold_table.inc"
};

}  // namespace

char32_t SimpleFold(char32_t rune) {
  const auto found =
      std::lower_bound(std::begin(kFoldTable), std::end(kFoldTable), rune,
                       [](const FoldPair& pair, char32_t wanted) { return pair.from < wanted; });
  if (found != std::end(kFoldTable) && found->from == rune) return found->to;
  return rune;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const base::utf8::DecodedRune left = base::utf8::Decode(a);
    const base::utf8::DecodedRune right = base::utf8::Decode(b);
    if (SimpleFold(left.rune) != SimpleFold(right.rune)) return false;
    a.remove_prefix(left.length);
    b.remove_prefix(right.length);
  }
  return a.empty() && b.empty();
}

}  // namespace uploader::json
