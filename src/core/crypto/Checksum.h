#pragma once

#include <string>
#include <utility>

#include "core/crypto/MessageDigest.h"

namespace korvo {

/// The expected digest of a whole file, as raw bytes.
class Checksum {
public:
  Checksum() = default;
  Checksum(std::string hashType, std::string digest)
      : hashType_(std::move(hashType)), digest_(std::move(digest))
  {}

  [[nodiscard]] bool isEmpty() const noexcept { return digest_.empty(); }

  [[nodiscard]] const std::string& getHashType() const noexcept { return hashType_; }
  void setHashType(std::string hashType) { hashType_ = std::move(hashType); }

  [[nodiscard]] const std::string& getDigest() const noexcept { return digest_; }
  void setDigest(std::string digest) { digest_ = std::move(digest); }

private:
  std::string hashType_ = "sha-1";
  std::string digest_;
};

/// Sorts checksums so that the strongest algorithm comes first.
struct HashTypeStronger {
  bool operator()(const Checksum& lhs, const Checksum& rhs) const noexcept
  {
    return MessageDigest::isStronger(lhs.getHashType(), rhs.getHashType());
  }
};

} // namespace korvo
