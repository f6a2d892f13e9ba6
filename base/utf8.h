// UTF-8 decoding and encoding with the replacement rule of the release files: every byte
// that is not part of a valid UTF-8 sequence stands for U+FFFD on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uploader::base::utf8 {

// The replacement character U+FFFD.
inline constexpr char32_t kReplacement = 0xFFFD;

// One code point decoded from the start of a text.
struct DecodedRune {
  char32_t rune;       // the code point, kReplacement for an invalid byte
  std::size_t length;  // bytes consumed: 1 to 4, and 1 for an invalid byte
  bool valid;          // false when the first byte starts no valid sequence
};

// Decodes the code point at the start of the non-empty `text`. Overlong forms, encoded
// surrogates and values above U+10FFFF are invalid; an invalid or truncated sequence
// consumes a single byte.
DecodedRune Decode(std::string_view text);

// Appends the UTF-8 encoding of `rune` (a surrogate or a value above U+10FFFF is
// appended as U+FFFD).
void Append(std::string& out, char32_t rune);

// Appends `text` with each invalid byte replaced by U+FFFD.
void AppendValid(std::string& out, std::string_view text);

}  // namespace uploader::base::utf8
