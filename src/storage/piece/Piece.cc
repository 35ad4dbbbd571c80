/*
 * Keeps one piece's block bits, running digest and optional write cache entry in step. Blocks are
 * marked in use when handed out, and completing or cancelling one ends that. The running digest
 * grows only while data comes in order; getDigestWithWrCache hashes the stored piece instead. A
 * failed cache write clears blocks, cache and digest together, so that none of them vouches for
 * lost data.
 */
#include "storage/piece/Piece.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "core/Exception.h"
#include "core/crypto/MessageDigest.h"
#include "core/log/log.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/disk/WrDiskCacheEntry.h"

namespace korvo {

namespace {

// Hashes the bytes from offset up to end in chunks of at most 64 KiB: 150 KiB go as 64, 64 and 22.
// An empty gap reads nothing.
void updateHashWithRead(MessageDigest& digest, DiskAdaptor& diskAdaptor, int64_t offset,
                        int64_t end)
{
  std::array<uint8_t, 64_KiB> buffer;
  while (offset < end) {
    const MutableByteView chunk(buffer.data(),
                                static_cast<size_t>(std::min(end - offset, std::ssize(buffer))));
    if (diskAdaptor.readData(chunk, offset) != chunk.size()) {
      throw DlAbortEx(
          fmt(_("Failed to read from the file %s, cause: %s"), "n/a", "data is too short"));
    }
    digest.update(chunk);
    offset += std::ssize(chunk);
  }
}

} // namespace

Piece::Piece() = default;

Piece::Piece(size_t index, int64_t length, int32_t blockLength)
    : blocks_(blockLength, length), index_(index)
{}

Piece::~Piece() = default;

void Piece::reconfigure(int64_t length)
{
  blocks_.reset(INT32_MAX, length);
}

std::string Piece::toString() const
{
  return fmt("piece: index=%lu, length=%ld", index_, getLength());
}

void Piece::completeBlock(size_t block) noexcept
{
  blocks_.setBit(block);
  blocks_.unsetUseBit(block);
}

void Piece::clearAllBlock()
{
  blocks_.clearAllBit();
  blocks_.clearAllUseBit();
  clearWrCache();
  destroyHashContext();
}

std::optional<size_t> Piece::getMissingUnusedBlockIndex() noexcept
{
  const auto block = blocks_.getFirstMissingUnusedIndex();
  if (block) {
    blocks_.setUseBit(*block);
  }
  return block;
}

size_t Piece::getMissingUnusedBlockIndex(std::vector<size_t>& blocks, size_t count)
{
  const size_t found = blocks_.getFirstNMissingUnusedIndex(blocks, count);
  // New indexes are appended, so only the last found entries are ours to mark; earlier ones belong
  // to the caller.
  for (const size_t block : std::span(blocks).last(found)) {
    blocks_.setUseBit(block);
  }
  return found;
}

void Piece::addUser(cuid_t cuid)
{
  if (!usedBy(cuid)) {
    users_.push_back(cuid);
  }
}

void Piece::removeUser(cuid_t cuid)
{
  std::erase(users_, cuid);
}

bool Piece::usedBy(cuid_t cuid) const
{
  return std::ranges::find(users_, cuid) != users_.end();
}

bool Piece::updateHash(int64_t begin, ByteView data)
{
  // With 60 of 100 bytes hashed, 40 more at offset 60 are taken, but 50 are refused and leave the
  // digest as it was.
  if (hashType_.empty() || begin != nextHashOffset_ || std::ssize(data) > getLength() - begin) {
    return false;
  }
  if (!hashContext_) {
    hashContext_ = MessageDigest::create(hashType_);
  }
  hashContext_->update(data);
  nextHashOffset_ += std::ssize(data);
  return true;
}

bool Piece::isHashCalculated() const noexcept
{
  return hashContext_ && nextHashOffset_ == getLength();
}

std::string Piece::getDigest()
{
  std::string digest = hashContext_ ? hashContext_->digest() : std::string();
  destroyHashContext();
  return digest;
}

void Piece::destroyHashContext() noexcept
{
  hashContext_.reset();
  nextHashOffset_ = 0;
}

std::string Piece::getDigestWithWrCache(int64_t pieceLength, DiskAdaptor& diskAdaptor) const
{
  MessageDigest digest(hashType_);
  int64_t position = static_cast<int64_t>(index_) * pieceLength;
  const int64_t end = position + getLength();
  if (wrCache_) {
    // Each cell is hashed after the gap before it, so cells must come in rising order without
    // overlap. For a piece at 0 to 100 with a cell at 40 to 60, the disk supplies 0 to 40 and,
    // after the loop, 60 to 100.
    for (const auto& cell : wrCache_->getCells()) {
      updateHashWithRead(digest, diskAdaptor, position, cell.goff);
      digest.update(cell.bytes());
      position = cell.end();
    }
  }
  updateHashWithRead(digest, diskAdaptor, position, end);
  return digest.digest();
}

void Piece::initWrCache(WrDiskCache& cache, std::shared_ptr<DiskAdaptor> diskAdaptor)
{
  assert(!wrCache_);
  wrCache_ = std::make_unique<WrDiskCacheEntry>(cache, std::move(diskAdaptor));
}

void Piece::updateWrCache(ByteView data, int64_t goff)
{
  KV_LOG_DEBUG("updateWrCache entry=%p", static_cast<void*>(wrCache_.get()));
  wrCache_->cacheData(goff, data);
}

void Piece::flushWrCache()
{
  if (wrCache_) {
    wrCache_->writeToDisk();
    checkWrCache();
  }
}

void Piece::checkWrCache()
{
  if (const auto error = wrCache_ ? wrCache_->getError() : std::nullopt) {
    // error is a copy, so it outlives the clearing of the entry. Clearing comes first, so that
    // whoever catches the exception finds no progress.
    clearAllBlock();
    throw DownloadFailureException(fmt("Write disk cache flush failure index=%lu", index_), *error);
  }
}

void Piece::clearWrCache()
{
  if (wrCache_) {
    wrCache_->clear();
  }
}

void Piece::releaseWrCache() noexcept
{
  wrCache_.reset();
}

} // namespace korvo
