#include "json/writer.h"

#include <cstdio>

#include "base/utf8.h"

namespace uploader::json {
namespace {

constexpr std::string_view kIndent = "  ";

void AppendUnicodeEscape(std::string& out, char32_t unit) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
  out.append(escaped);
}

// Appends the ASCII character `byte` with the escape it needs, if any.
void AppendAscii(std::string& out, char byte) {
  switch (byte) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '<':
    case '>':
    case '&':
      AppendUnicodeEscape(out, static_cast<unsigned char>(byte));
      return;
    default:
      break;
  }
  if (static_cast<unsigned char>(byte) < 0x20) {
    AppendUnicodeEscape(out, static_cast<unsigned char>(byte));
  } else {
    out.push_back(byte);
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const base::utf8::DecodedRune decoded = base::utf8::Decode(text);
    if (!decoded.valid) {
      out.append("\\ufffd");
    } else if (decoded.rune < 0x80) {
      AppendAscii(out, text[0]);
    } else if (decoded.rune == 0x2028 || decoded.rune == 0x2029) {
      AppendUnicodeEscape(out, decoded.rune);
    } else {
      out.append(text.substr(0, decoded.length));
    }
    text.remove_prefix(decoded.length);
  }
  out.push_back('"');
}

void RecordWriter::BeginMember(std::string_view name) {
  if (!members_.empty()) members_.append(",\n");
  members_.append(kIndent);
  AppendQuoted(members_, name);
  members_.append(": ");
}

RecordWriter& RecordWriter::Text(std::string_view name, std::string_view value) {
  BeginMember(name);
  AppendQuoted(members_, value);
  return *this;
}

RecordWriter& RecordWriter::Integer(std::string_view name, std::int64_t value) {
  BeginMember(name);
  members_.append(std::to_string(value));
  return *this;
}

RecordWriter& RecordWriter::List(std::string_view name, const TextList& value) {
  BeginMember(name);
  if (!value) {
    members_.append("null");
    return *this;
  }
  if (value->empty()) {
    members_.append("[]");
    return *this;
  }
  members_.append("[");
  bool first = true;
  for (const std::string& element : *value) {
    members_.append(first ? "\n" : ",\n");
    members_.append(kIndent).append(kIndent);
    AppendQuoted(members_, element);
    first = false;
  }
  members_.append("\n").append(kIndent).append("]");
  return *this;
}

std::string RecordWriter::Finish() const {
  if (members_.empty()) return "{}";
  return "{\n" + members_ + "\n}";
}

}  // namespace uploader::json
