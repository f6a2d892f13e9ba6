#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace uploader::base {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kNotPrintable[] = {
#include "base/printable_table.inc"
};

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  auto it = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), c,
                             [](char32_t value, const CodeRange& r) { return value < r.first; });
  if (it == std::begin(kNotPrintable)) return true;
  --it;
  return c > it->last;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

void AppendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x80) {
    out += "\\x";
    AppendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    AppendHex(out, c, 4);
  } else {
    out += "\\U";
    AppendHex(out, c, 8);
  }
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// True when every byte of `text` is printable ASCII: the common case, with nothing to do.
bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const base::utf8::DecodedRune decoded = base::utf8::Decode(text);
    const char32_t c = decoded.rune;
    const size_t length = decoded.length;
    if (!decoded.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (IsPrintable(c)) {
      out.append(text.substr(0, length));
    } else {
      AppendEscaped(out, c);
    }
    text.remove_prefix(length);
  }
  out.push_back('"');
  return out;
}

std::string EscapeControls(std::string_view text) {
  if (IsPrintableAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::utf8::DecodedRune decoded = base::utf8::Decode(text);
    if (!decoded.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (IsControl(decoded.rune)) {
      AppendEscaped(out, decoded.rune);
    } else {
      out.append(text.substr(0, decoded.length));
    }
    text.remove_prefix(decoded.length);
  }
  return out;
}

}  // namespace uploader::base
