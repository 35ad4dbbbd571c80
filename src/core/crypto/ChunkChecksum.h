#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvo {

/// The expected digests of a file's pieces, as raw bytes, in piece order.
class ChunkChecksum {
public:
  ChunkChecksum() = default;
  ChunkChecksum(std::string hashType, std::vector<std::string> pieceHashes, int32_t pieceLength)
      : hashType_(std::move(hashType)), pieceHashes_(std::move(pieceHashes)),
        pieceLength_(pieceLength)
  {}

  [[nodiscard]] const std::string& getHashType() const noexcept { return hashType_; }
  void setHashType(std::string hashType) { hashType_ = std::move(hashType); }

  [[nodiscard]] const std::vector<std::string>& getPieceHashes() const noexcept
  {
    return pieceHashes_;
  }
  void setPieceHashes(std::vector<std::string> hashes) { pieceHashes_ = std::move(hashes); }

  /// In bytes, of every piece but possibly the last.
  [[nodiscard]] int32_t getPieceLength() const noexcept { return pieceLength_; }
  void setPieceLength(int32_t length) noexcept { pieceLength_ = length; }

private:
  std::string hashType_;
  std::vector<std::string> pieceHashes_;
  int32_t pieceLength_ = 0;
};

} // namespace korvo
