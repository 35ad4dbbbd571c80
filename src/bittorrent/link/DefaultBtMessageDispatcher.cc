/*
 * Holds one connection's outgoing messages and the blocks it has asked the peer for. Messages
 * enter a queue and become bytes in sendMessages(), which stops encoding once the socket buffer
 * holds enough entries and lets uploads wait while a speed limit is exceeded. Events such as a
 * choke or a cancel run through the queued messages, and those that end up invalid are dropped.
 * Request slots live apart from the queue and go on removal, abort, choke or timeout, or when the
 * piece already has the block.
 */
#include "bittorrent/link/DefaultBtMessageDispatcher.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/link/PeerLink.h"
#include "bittorrent/message/BtMessage.h"
#include "bittorrent/message/BtMessageFactory.h"
#include "bittorrent/peer/Peer.h"
#include "core/log/log.h"
#include "storage/piece/Piece.h"

namespace korvo {

DefaultBtMessageDispatcher::DefaultBtMessageDispatcher(PeerLink& link,
                                                       std::chrono::seconds requestTimeout)
    : link_(link), requestTimeout_(requestTimeout)
{}

DefaultBtMessageDispatcher::~DefaultBtMessageDispatcher()
{
  KV_LOG_DEBUG("DefaultBtMessageDispatcher::deleted");
}

void DefaultBtMessageDispatcher::addMessageToQueue(std::unique_ptr<BtMessage> message)
{
  // onQueued() comes before the counting. The two answers read here must stay the same until
  // onDequeued(), or the unsigned counters would drift or wrap.
  message->onQueued();
  numUploads_ += message->isUploading() ? 1 : 0;
  numAnswers_ += message->isAnswer() ? 1 : 0;
  messageQueue_.push_back(std::move(message));
}

// Has to run once for a message that leaves the queue, sent or dropped. One that is merely held
// back stays counted.
void DefaultBtMessageDispatcher::onDequeued(const BtMessage& message) noexcept
{
  numUploads_ -= message.isUploading() ? 1 : 0;
  numAnswers_ -= message.isAnswer() ? 1 : 0;
}

void DefaultBtMessageDispatcher::sendMessages()
{
  encodeQueuedMessages();
  link_.connection.sendPendingData();
}

// Encodes from the front. Uploads over the speed limit step aside so that other messages can pass
// them: with uploads A and C around a non-upload B, B is sent and the queue becomes A, C.
void DefaultBtMessageDispatcher::encodeQueuedMessages()
{
  std::vector<std::unique_ptr<BtMessage>> heldBack;
  while (!messageQueue_.empty() && link_.connection.getBufferEntrySize() < MAX_SEND_ENTRIES) {
    std::unique_ptr<BtMessage> message = std::move(messageQueue_.front());
    messageQueue_.pop_front();
    // Once one upload is held back, the later ones are too, even if the limit clears meanwhile;
    // otherwise they would overtake it.
    if (message->isUploading() && (!heldBack.empty() || isUploadLimitExceeded(link_.group))) {
      heldBack.push_back(std::move(message));
    } else {
      onDequeued(*message);
      message->send();
    }
  }
  // They return to the front in their old order, since what is still queued came after them.
  messageQueue_.insert(messageQueue_.begin(), std::make_move_iterator(heldBack.begin()),
                       std::make_move_iterator(heldBack.end()));
}

bool DefaultBtMessageDispatcher::isSendingInProgress() const
{
  // Looks at encoded data only; messages still in the queue do not count.
  return link_.connection.getBufferEntrySize() != 0;
}

template <typename Event>
void DefaultBtMessageDispatcher::broadcast(void (BtMessage::*handler)(const Event&),
                                           const Event& event)
{
  // By position: a handler may queue further messages, which the event does not concern.
  // NOLINTNEXTLINE(modernize-loop-convert)
  for (size_t i = 0, count = messageQueue_.size(); i < count; ++i) {
    (*messageQueue_[i].*handler)(event);
  }
  // Removal waits for a second pass, because the loop above goes by position and erasing would
  // shift the rest.
  std::erase_if(messageQueue_, [this](const auto& message) {
    if (message->isInvalidate()) {
      onDequeued(*message);
    }
    return message->isInvalidate();
  });
}

void DefaultBtMessageDispatcher::doCancelSendingPieceAction(size_t index, int32_t begin,
                                                            int32_t length)
{
  broadcast(&BtMessage::onCancelSendingPieceEvent, {index, begin, length});
}

void DefaultBtMessageDispatcher::doChokingAction()
{
  // Reaches queued messages only; the request slots stay, in contrast to doChokedAction().
  broadcast(&BtMessage::onChokingEvent, {});
}

void DefaultBtMessageDispatcher::addOutstandingRequest(RequestSlot slot)
{
  requestSlots_.push_back(std::move(slot));
}

// Matches by block number, while findSlot() goes by byte range.
bool DefaultBtMessageDispatcher::isOutstandingRequest(size_t index, size_t blockIndex) const
{
  return std::ranges::any_of(requestSlots_, [&](const RequestSlot& slot) {
    return slot.index == index && slot.blockIndex == blockIndex;
  });
}

DefaultBtMessageDispatcher::Slots::const_iterator
DefaultBtMessageDispatcher::findSlot(size_t index, int32_t begin, int32_t length) const
{
  return std::ranges::find_if(requestSlots_, [&](const RequestSlot& slot) {
    return slot.index == index && slot.begin == begin && slot.length == length;
  });
}

const RequestSlot* DefaultBtMessageDispatcher::getOutstandingRequest(size_t index, int32_t begin,
                                                                     int32_t length) const
{
  const auto found = findSlot(index, begin, length);
  return found != requestSlots_.end() ? &*found : nullptr;
}

void DefaultBtMessageDispatcher::logDeletion(const RequestSlot& slot, const char* reason) const
{
  KV_LOG_DEBUG("CUID#%ld - Deleting request slot index=%lu, begin=%d, blockIndex=%lu%s", link_.cuid,
               slot.index, slot.begin, slot.blockIndex, reason);
}

// Tells the piece that this connection no longer waits for the block. Erasing the slot is left to
// the caller.
void DefaultBtMessageDispatcher::releaseBlock(const RequestSlot& slot, const char* reason) const
{
  logDeletion(slot, reason);
  slot.piece->cancelBlock(slot.blockIndex);
}

void DefaultBtMessageDispatcher::removeOutstandingRequest(const RequestSlot& slot)
{
  // The argument may itself lie in the deque, so it is not read after the erase.
  if (const auto found = findSlot(slot.index, slot.begin, slot.length);
      found != requestSlots_.end()) {
    releaseBlock(*found);
    requestSlots_.erase(found);
  }
}

void DefaultBtMessageDispatcher::doAbortOutstandingRequestAction(
    const std::shared_ptr<Piece>& piece)
{
  std::erase_if(requestSlots_, [&](const RequestSlot& slot) {
    if (slot.index != piece->getIndex()) {
      return false;
    }
    releaseBlock(slot);
    return true;
  });
  // The queue is told as well, since a request for the piece may still be waiting there.
  broadcast(&BtMessage::onAbortOutstandingRequestEvent, {piece});
}

void DefaultBtMessageDispatcher::doChokedAction()
{
  std::erase_if(requestSlots_, [this](const RequestSlot& slot) {
    // Pieces in the allowed set may be requested even while we are choked, so their slots survive.
    if (link_.peer.isInPeerAllowedIndexSet(slot.index)) {
      return false;
    }
    releaseBlock(slot, " because localhost got choked.");
    return true;
  });
}

void DefaultBtMessageDispatcher::checkRequestSlotAndDoNecessaryThing()
{
  std::erase_if(requestSlots_, [this](const RequestSlot& slot) {
    // An expired slot gives its block back and marks the peer as snubbing; no message goes to the
    // peer.
    if (slot.isTimeout(requestTimeout_)) {
      releaseBlock(slot, " because of time out");
      link_.peer.snubbing(true);
      return true;
    }
    // The piece has the block already, so there is nothing to give back, but the peer is asked not
    // to send it. The cancel only enters the message queue and leaves with a later sendMessages().
    if (slot.piece->hasBlock(slot.blockIndex)) {
      logDeletion(slot, " because the block has been acquired.");
      addMessageToQueue(
          link_.messageFactory->createCancelMessage(slot.index, slot.begin, slot.length));
      return true;
    }
    return false;
  });
}

} // namespace korvo
