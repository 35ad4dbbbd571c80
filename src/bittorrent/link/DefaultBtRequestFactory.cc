/*
 * Tracks the pieces that one connection is downloading and turns their missing blocks into request
 * messages. Pieces are added as targets and leave when removed, completed or choked; depending on
 * the reason, their open requests are aborted through the dispatcher and the piece is returned to
 * the storage. Creating requests neither queues them nor changes the list of targets.
 */
#include "bittorrent/link/DefaultBtRequestFactory.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "bittorrent/link/BtMessageDispatcher.h"
#include "bittorrent/link/PeerLink.h"
#include "bittorrent/message/BtMessage.h"
#include "bittorrent/message/BtMessageFactory.h"
#include "bittorrent/peer/Peer.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "storage/piece/Piece.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

void DefaultBtRequestFactory::addTargetPiece(std::shared_ptr<Piece> piece)
{
  pieces_.push_back(std::move(piece));
}

std::vector<size_t> DefaultBtRequestFactory::getTargetPieceIndexes() const
{
  std::vector<size_t> indexes(pieces_.size());
  // The projection is invoked through the shared pointers, and the vector is sized beforehand
  // because transform() does not grow it.
  std::ranges::transform(pieces_, indexes.begin(), &Piece::getIndex);
  return indexes;
}

size_t DefaultBtRequestFactory::countMissingBlock() const
{
  return std::transform_reduce(pieces_.begin(), pieces_.end(), size_t{0}, std::plus(),
                               [](const auto& piece) { return piece->countMissingBlock(); });
}

// Aborts this connection's requests first, then gives up its claim on the piece in the storage.
void DefaultBtRequestFactory::giveBack(const std::shared_ptr<Piece>& piece) const
{
  link_.dispatcher->doAbortOutstandingRequestAction(piece);
  link_.pieceStorage.cancelPiece(piece, link_.cuid);
}

// Pass a pointer of your own, not a reference into the target list: it is used again after the
// erase.
void DefaultBtRequestFactory::removeTargetPiece(const std::shared_ptr<Piece>& piece)
{
  std::erase_if(pieces_, [&](const auto& target) { return *target == *piece; });
  giveBack(piece);
}

void DefaultBtRequestFactory::removeAllTargetPiece()
{
  // The list is emptied before the first piece is given back, so the loop runs over a detached
  // copy.
  for (const auto& piece : std::exchange(pieces_, {})) {
    giveBack(piece);
  }
}

// Drops only the pieces; their request slots are released by the dispatcher's doChokedAction(),
// which applies the same allowed-set test.
void DefaultBtRequestFactory::doChokedAction()
{
  std::erase_if(pieces_, [this](const auto& piece) {
    if (link_.peer.isInPeerAllowedIndexSet(piece->getIndex())) {
      return false;
    }
    link_.pieceStorage.cancelPiece(piece, link_.cuid);
    return true;
  });
}

void DefaultBtRequestFactory::removeCompletedPiece()
{
  std::erase_if(pieces_, [this](const auto& piece) {
    if (!piece->pieceComplete()) {
      return false;
    }
    // Requests left over for a finished piece are pointless. There is no cancelPiece(), as the
    // piece is done and not given up.
    link_.dispatcher->doAbortOutstandingRequestAction(piece);
    return true;
  });
}

// Considers blocks that the piece lacks and this connection has not requested, even if others
// have. Of four blocks with 0 present and 2 requested here, 1 and 3 remain; with a max of 1,
// chance picks between them.
std::vector<size_t> DefaultBtRequestFactory::chooseEndGameBlocks(const Piece& piece,
                                                                 size_t max) const
{
  std::vector<size_t> blocks;
  for (size_t block = 0; block < piece.countBlock(); ++block) {
    if (!piece.hasBlock(block) &&
        !link_.dispatcher->isOutstandingRequest(piece.getIndex(), block)) {
      blocks.push_back(block);
    }
  }
  // So that the connections that share a piece do not all begin with the same block.
  std::ranges::shuffle(blocks, SimpleRandomizer::getInstance());
  // Cut after the shuffle, or the lowest blocks would win each time.
  blocks.resize(std::min(blocks.size(), max));
  return blocks;
}

std::vector<std::unique_ptr<BtMessage>> DefaultBtRequestFactory::createRequestMessages(size_t max,
                                                                                       bool endGame)
{
  std::vector<std::unique_ptr<BtMessage>> requests;
  std::vector<size_t> blocks;
  for (const auto& piece : pieces_) {
    // The limit spans all targets: with a max of 10 and 6 requests from the first piece, the
    // second may add 4. No step may yield more than wanted, or this subtraction would wrap.
    const size_t wanted = max - requests.size();
    if (wanted == 0) {
      break;
    }
    if (endGame) {
      blocks = chooseEndGameBlocks(*piece, wanted);
    } else {
      blocks.clear();
      piece->getMissingUnusedBlockIndex(blocks, wanted);
    }
    for (const size_t block : blocks) {
      KV_LOG_DEBUG("Creating RequestMessage index=%lu, begin=%u, blockIndex=%lu", piece->getIndex(),
                   static_cast<unsigned>(block) * static_cast<unsigned>(piece->getBlockLength()),
                   block);
      requests.push_back(link_.messageFactory->createRequestMessage(*piece, block));
    }
  }
  return requests;
}

} // namespace korvo
