#include "quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace uploader {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kNotPrintable[] = {
#include "printable_table.inc"
};

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  auto it = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), c,
                             [](char32_t value, const CodeRange& r) { return value < r.first; });
  if (it == std::begin(kNotPrintable)) return true;
  --it;
  return c > it->last;
}

// Decodes one UTF-8 sequence at the start of `s`; returns its length, or 0 when the
// first byte does not start a valid sequence (overlong, surrogate, beyond U+10FFFF or
// truncated).
size_t DecodeUtf8(std::string_view s, char32_t& out) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  size_t length;
  char32_t c;
  char32_t min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return length;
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

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t c = 0;
    size_t length = DecodeUtf8(text, c);
    if (length == 0) {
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

}  // namespace uploader
