// MD5 digests of request bodies: the Content-MD5 of each part of an upload and the digest
// of a whole upload that its object keeps in user metadata.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace uploader::obs {

class Md5 {
 public:
  using Digest = std::array<unsigned char, 16>;

  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;

  // Adds `bytes` to the digest.
  void Update(std::string_view bytes);
  // The digest of everything added; the digest starts anew afterwards.
  Digest Finish();

  // `digest` as 32 lower-case hexadecimal digits, the form of a single PUT's ETag.
  static std::string Hex(const Digest& digest);
  // `digest` in standard Base64, the form of Content-MD5.
  static std::string Base64(const Digest& digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace uploader::obs
