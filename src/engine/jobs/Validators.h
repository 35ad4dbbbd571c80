#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/crypto/MessageDigest.h"
#include "storage/piece/BitfieldMan.h"

namespace korvo {

class DownloadContext;
class PieceStorage;

/// Reads a download back in small steps and, with the last one, writes its verdict into the piece
/// storage. What it reads is dropped from the system's file cache.
class IteratableValidator {
public:
  virtual ~IteratableValidator() = default;

  virtual void validateChunk() = 0;
  [[nodiscard]] virtual bool finished() const = 0;
  [[nodiscard]] virtual int64_t getCurrentOffset() const = 0;
  [[nodiscard]] int64_t getTotalLength() const;

protected:
  IteratableValidator(std::shared_ptr<DownloadContext> context,
                      std::shared_ptr<PieceStorage> storage);

  /// The next bytes from `offset`, at least one and none from `end` on; valid until the next call.
  /// Throws DlAbortEx when the data ends early.
  [[nodiscard]] ByteView read(int64_t offset, int64_t end);

  [[nodiscard]] DownloadContext& context() const noexcept { return *context_; }
  [[nodiscard]] PieceStorage& storage() const noexcept { return *storage_; }

private:
  std::shared_ptr<DownloadContext> context_;
  std::shared_ptr<PieceStorage> storage_;
  /// Allocated by the first read, since many checks may be waiting for their turn.
  std::vector<uint8_t> buffer_;
};

/// Checks the whole file's digest, 4 KiB in each step. A mismatch makes every piece missing.
class IteratableChecksumValidator final : public IteratableValidator {
public:
  IteratableChecksumValidator(std::shared_ptr<DownloadContext> context,
                              std::shared_ptr<PieceStorage> storage);

  /// Throws a RecoverableException when the file cannot be read or is too short.
  void validateChunk() override;
  [[nodiscard]] bool finished() const override { return offset_ >= getTotalLength(); }
  [[nodiscard]] int64_t getCurrentOffset() const override { return offset_; }

private:
  void conclude();

  MessageDigest digest_;
  int64_t offset_ = 0;
  /// The bytes from offset_ on that are read already.
  ByteView readAhead_;
};

/// Checks one piece in each step. Afterwards exactly the good pieces are complete; one that cannot
/// be read is missing.
class IteratableChunkChecksumValidator final : public IteratableValidator {
public:
  IteratableChunkChecksumValidator(std::shared_ptr<DownloadContext> context,
                                   std::shared_ptr<PieceStorage> storage);

  void validateChunk() override;
  [[nodiscard]] bool finished() const override { return index_ >= goodPieces_.countBlock(); }
  [[nodiscard]] int64_t getCurrentOffset() const override;

private:
  [[nodiscard]] std::string digestOfCurrentPiece();

  MessageDigest digest_;
  BitfieldMan goodPieces_;
  size_t index_ = 0;
};

/// Compares a piece's digest with the expected one, and logs a mismatch.
[[nodiscard]] bool pieceHashMatches(size_t index, int64_t offset, std::string_view expected,
                                    std::string_view actual);

} // namespace korvo
