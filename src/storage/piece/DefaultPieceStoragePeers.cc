// The part of DefaultPieceStorage that looks at a BitTorrent peer.

#include "bittorrent/peer/Peer.h"
#include "core/bitfield.h"
#include "storage/piece/DefaultPieceStorage.h"

namespace korvo {

bool DefaultPieceStorage::hasMissingPiece(const Peer& peer) const
{
  return bitfieldMan_.hasMissingPiece(peer.getBitfield());
}

Pieces DefaultPieceStorage::getMissingPiece(size_t minMissingBlocks, const Peer& peer,
                                            std::span<const size_t> excludedIndexes, cuid_t cuid)
{
  return getMissingPiece(minMissingBlocks, peer.getBitfield(), excludedIndexes, cuid);
}

Pieces DefaultPieceStorage::getMissingFastPiece(size_t minMissingBlocks, const Peer& peer,
                                                std::span<const size_t> excludedIndexes,
                                                cuid_t cuid)
{
  if (!peer.isFastExtensionEnabled() || peer.countPeerAllowedIndexSet() == 0) {
    return {};
  }
  // Starts with no bit set and gains those pieces that the peer both lets us fetch and has: if it
  // allows 3 and 9 but has only 9, bit 9 alone is set.
  std::vector<uint8_t> allowed(bitfieldMan_.getBitfieldLength());
  for (const size_t index : peer.getPeerAllowedIndexSet()) {
    // The range check guards the write into allowed. flipBit toggles, so an index must not come
    // twice, which would clear its bit again.
    if (index < bitfieldMan_.countBlock() && peer.hasPiece(index)) {
      bitfield::flipBit(allowed, index);
    }
  }
  return getMissingPiece(minMissingBlocks, allowed, excludedIndexes, cuid);
}

} // namespace korvo
