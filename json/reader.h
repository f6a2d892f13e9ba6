// The JSON tokenizer of the release files: a pull reader that yields the tokens of one
// JSON value, checking its syntax as it goes.
//
// The reader holds no tree: containers are tracked on a small explicit stack, so the
// nesting depth (at most kMaxDepth) costs no native stack. It reads either a text in
// memory or a ByteSource through a buffer of kBufferSize bytes, and never looks at a byte
// after the end of the first value unless asked to by ExpectEnd.
//
// Strings are decoded: escapes are resolved, escaped surrogate pairs combine, unpaired
// surrogates and bytes that are not valid UTF-8 become U+FFFD, and raw control
// characters fail. Numbers are checked against the JSON grammar and handed over as
// written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace uploader::json {

// Deepest nesting of objects and arrays that the reader accepts.
inline constexpr std::size_t kMaxDepth = 10000;
// Size of the read buffer used with a ByteSource.
inline constexpr std::size_t kBufferSize = 4096;

// Where a streaming reader gets its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`. Returns the count (0 at the end of the
  // input), or the failure of the read.
  virtual base::Result<std::size_t> Read(char* buffer, std::size_t capacity) = 0;
};

enum class TokenKind {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kKey,     // an object member's key; text holds it decoded
  kString,  // text holds the decoded string
  kNumber,  // text holds the number as written
  kTrue,
  kFalse,
  kNull,
};

// One token of a JSON value as the reader returns it.
struct Token {
  TokenKind kind = TokenKind::kNull;
  std::string text;
};

// Reads the tokens of one JSON value, preceded by optional whitespace.
class Reader {
 public:
  // Reads from `text`, which must outlive the reader.
  explicit Reader(std::string_view text);
  // Reads from `source` through a buffer of kBufferSize bytes.
  explicit Reader(ByteSource& source);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the next token of the value into `token`. Fails with a one-line description of
  // the syntax error, the end of input inside the value, nesting deeper than kMaxDepth,
  // a failed read of the source, or a call after the value was complete.
  base::Error Next(Token& token);

  // True once the whole first value has been read.
  bool Complete() const { return state_ == State::kDone; }

  // Reads over the rest of the value whose first token `first` was just returned by
  // Next (nothing to do for a scalar). Fails as Next does.
  base::Error SkipValue(const Token& first);

  // After a complete value: skips whitespace and fails unless the input ends there.
  base::Error ExpectEnd();

 private:
  enum class State {
    kValue,            // a value must follow
    kValueOrArrayEnd,  // just after '['
    kKeyOrObjectEnd,   // just after '{'
    kKey,              // after ',' inside an object
    kCommaOrEnd,       // after a value inside a container
    kDone,             // the top-level value is complete
  };

  int Peek();
  int Take();
  int SkipWhitespace();
  base::Error Fail(std::string_view what, int byte) const;
  base::Error ReadValueStart(Token& token, bool arrayEndAllowed);
  base::Error ReadKey(Token& token, bool objectEndAllowed);
  base::Error ReadAfterValue(Token& token, bool& tokenRead);
  base::Error Open(Token& token, TokenKind kind, char bracket, State next);
  void Close(Token& token, TokenKind kind);
  void AfterValue();
  base::Error ReadString(std::string& out);
  base::Error ReadEscape(std::string& out, char32_t& pendingHigh);
  base::Error ReadNumber(std::string& out);
  base::Error ReadLiteral(std::string_view rest, std::string_view name);

  ByteSource* source_ = nullptr;
  std::vector<char> buffer_;
  const char* cursor_ = nullptr;
  const char* end_ = nullptr;
  base::Error readError_;
  std::vector<char> open_;  // '{' or '[' for each open container
  State state_ = State::kValue;
};

}  // namespace uploader::json
