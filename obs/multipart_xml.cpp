#include "obs/multipart_xml.h"

#include <pugixml.hpp>

#include "obs/client.h"

namespace uploader::obs {
namespace {

// `text` with the characters that end or begin markup in element text escaped.
std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

base::Result<std::string> UploadIdOf(std::string_view body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) {
    return base::Error("multipart upload started without an upload ID: unreadable answer");
  }
  const std::string id =
      document.child("InitiateMultipartUploadResult").child("UploadId").text().as_string();
  if (id.empty()) return base::Error("multipart upload started without an upload ID");
  return id;
}

std::string CompleteUploadBody(const std::vector<UploadedPart>& parts) {
  std::string body = "<CompleteMultipartUpload>";
  for (const UploadedPart& part : parts) {
    body += "<Part><PartNumber>" + std::to_string(part.PartNumber) + "</PartNumber><ETag>" +
            XmlEscaped(part.ETag) + "</ETag></Part>";
  }
  return body + "</CompleteMultipartUpload>";
}

std::string CopiedPartETag(std::string_view body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) return "";
  return document.child("CopyPartResult").child("ETag").text().as_string();
}

bool IsErrorDocument(std::string_view body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) return false;
  return std::string_view(document.document_element().name()) == "Error";
}

}  // namespace uploader::obs
