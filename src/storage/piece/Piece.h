#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/cuid.h"
#include "storage/piece/BitfieldMan.h"

namespace korvo {

class DiskAdaptor;
class MessageDigest;
class WrDiskCache;
class WrDiskCacheEntry;

/// One piece while it is fetched: the state of its blocks, the connections that hold it, a running
/// digest of the data that came in order, and the data that still waits in the write cache.
class Piece {
public:
  static constexpr int32_t BLOCK_LENGTH = 16_KiB;

  /// Piece 0 without bytes or blocks: where a download of unknown length starts.
  Piece();
  Piece(size_t index, int64_t length, int32_t blockLength = BLOCK_LENGTH);
  /// Cached data is dropped, not written.
  ~Piece();
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  bool operator==(const Piece& other) const noexcept { return index_ == other.index_; }
  bool operator<(const Piece& other) const noexcept { return index_ < other.index_; }

  [[nodiscard]] size_t getIndex() const noexcept { return index_; }
  [[nodiscard]] int64_t getLength() const noexcept { return blocks_.getTotalLength(); }
  /// Takes a new length, in blocks as large as can be, none of them completed.
  void reconfigure(int64_t length);
  [[nodiscard]] std::string toString() const;

  // Blocks.

  [[nodiscard]] size_t countBlock() const noexcept { return blocks_.countBlock(); }
  [[nodiscard]] size_t countMissingBlock() const noexcept { return blocks_.countMissingBlock(); }
  [[nodiscard]] size_t countCompleteBlock() const noexcept
  {
    return countBlock() - countMissingBlock();
  }
  [[nodiscard]] int32_t getBlockLength() const noexcept { return blocks_.getBlockLength(); }
  /// 0 past the last block.
  [[nodiscard]] int32_t getBlockLength(size_t block) const noexcept
  {
    return blocks_.getBlockLength(block);
  }
  [[nodiscard]] int64_t getCompletedLength() const noexcept { return blocks_.getCompletedLength(); }
  [[nodiscard]] bool hasBlock(size_t block) const noexcept { return blocks_.isBitSet(block); }
  [[nodiscard]] bool isBlockUsed(size_t block) const noexcept { return blocks_.isUseBitSet(block); }
  [[nodiscard]] bool pieceComplete() const noexcept { return blocks_.isAllBitSet(); }

  /// The block is completed and no longer in use.
  void completeBlock(size_t block) noexcept;
  /// The block is no longer in use.
  void cancelBlock(size_t block) noexcept { blocks_.unsetUseBit(block); }
  void setAllBlock() noexcept { blocks_.setAllBit(); }
  /// Forgets all progress: the blocks, the cached data and the running digest.
  void clearAllBlock();

  [[nodiscard]] ByteView getBitfield() const noexcept { return blocks_.getBitfield(); }
  [[nodiscard]] size_t getBitfieldLength() const noexcept { return blocks_.getBitfieldLength(); }
  /// Ignored unless the length fits.
  void setBitfield(ByteView bitfield) { blocks_.setBitfield(bitfield); }

  /// Takes the lowest block that is neither completed nor in use, and marks it in use.
  [[nodiscard]] std::optional<size_t> getMissingUnusedBlockIndex() noexcept;
  /// The same for up to `count` blocks, which are appended. Returns how many.
  size_t getMissingUnusedBlockIndex(std::vector<size_t>& blocks, size_t count);
  /// The lowest block that is not completed. Marks nothing.
  [[nodiscard]] std::optional<size_t> getFirstMissingBlockIndexWithoutLock() const noexcept
  {
    return blocks_.getFirstMissingIndex();
  }
  /// Writes getBitfieldLength() bytes with the missing blocks set; false when none is missing.
  bool getAllMissingBlockIndexes(MutableByteView out) const noexcept
  {
    return blocks_.getAllMissingIndexes(out);
  }

  // Holders.

  void addUser(cuid_t cuid);
  void removeUser(cuid_t cuid);
  [[nodiscard]] bool usedBy(cuid_t cuid) const;
  [[nodiscard]] bool getUsed() const noexcept { return !users_.empty(); }
  /// Whether an HTTP or FTP connection holds the piece. Such a piece is never shared with a peer.
  [[nodiscard]] bool getUsedBySegment() const noexcept { return usedBySegment_; }
  void setUsedBySegment(bool used) noexcept { usedBySegment_ = used; }

  // Hashing. Digests are binary.

  /// Without a hash type there is no running digest.
  void setHashType(std::string type) { hashType_ = std::move(type); }
  /// Feeds the running digest, if `begin` (an offset in the piece) is where it stopped and the data
  /// ends within the piece. Returns whether it did.
  bool updateHash(int64_t begin, ByteView data);
  /// How many bytes the running digest has consumed.
  [[nodiscard]] int64_t getHashedLength() const noexcept { return nextHashOffset_; }
  /// Whether the running digest has consumed the whole piece.
  [[nodiscard]] bool isHashCalculated() const noexcept;
  /// Finishes the running digest and drops it. Empty when there is none.
  [[nodiscard]] std::string getDigest();
  void destroyHashContext() noexcept;
  /// Hashes the piece as it is stored, cached data included. `pieceLength` is the download's
  /// nominal one. Throws DlAbortEx when the data cannot be read.
  [[nodiscard]] std::string getDigestWithWrCache(int64_t pieceLength,
                                                 DiskAdaptor& diskAdaptor) const;

  // The write cache.

  /// Gives the piece an entry in `cache`. It must not have one yet.
  void initWrCache(WrDiskCache& cache, std::shared_ptr<DiskAdaptor> diskAdaptor);
  /// Null when the piece's data goes straight to the disk.
  [[nodiscard]] WrDiskCacheEntry* getWrDiskCacheEntry() const noexcept { return wrCache_.get(); }
  /// Copies data that belongs at `goff` in the download into the entry, which must exist.
  void updateWrCache(ByteView data, int64_t goff);
  /// Writes the cached data, if any. When this write or an earlier forced one failed, the piece
  /// forgets all progress and DownloadFailureException is thrown, with the code of that failure.
  void flushWrCache();
  /// The same check for an earlier forced write, without writing anything now.
  void checkWrCache();
  /// Drops the cached data, if any.
  void clearWrCache();
  /// Gives the entry up, if any, with whatever data it still holds.
  void releaseWrCache() noexcept;

private:
  BitfieldMan blocks_;
  std::unique_ptr<WrDiskCacheEntry> wrCache_;
  std::unique_ptr<MessageDigest> hashContext_;
  std::vector<cuid_t> users_;
  std::string hashType_;
  size_t index_ = 0;
  int64_t nextHashOffset_ = 0;
  bool usedBySegment_ = false;
};

} // namespace korvo
