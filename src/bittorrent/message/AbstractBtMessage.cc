/*
 * Encodes the messages of fixed shape and passes them to the connection. send() drives the others:
 * it asks whether the message is still wanted, logs it, has createMessage() build the frame and
 * pushes that.
 */
#include "bittorrent/message/AbstractBtMessage.h"

#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/peer/Peer.h"
#include "core/log/log.h"
#include "core/text/fmt.h"

namespace korvo {

void AbstractBtMessage::validate() const
{
  if (validator_) {
    validator_->validate();
  }
}

void AbstractBtMessage::logSending() const
{
  KV_LOG_INFO("CUID#%ld - To: %s:%d %s", link_.cuid, link_.peer.getIPAddress().c_str(),
              link_.peer.getPort(), toString().c_str());
}

void SimpleBtMessage::send()
{
  // A dropped message leaves no log line and puts nothing in the send buffer.
  if (isInvalidate() || !sendPredicate()) {
    return;
  }
  logSending();
  std::string frame = createMessage();
  KV_LOG_DEBUG("msglength = %lu bytes", frame.size());
  link().connection.pushBytes(std::move(frame), getProgressUpdate());
}

std::unique_ptr<ProgressUpdate> SimpleBtMessage::getProgressUpdate() const
{
  // By default nothing is attached to the pushed bytes; a subclass may override this.
  return nullptr;
}

std::string ZeroBtMessage::createMessage() const
{
  return bittorrent::createPeerMessageString(1, getId());
}

std::string IndexBtMessage::createMessage() const
{
  // The length counts the id and the index, 1 + 4 = 5, but not its own four bytes: 9 bytes on the
  // wire.
  std::string frame = bittorrent::createPeerMessageString(PAYLOAD_LENGTH, getId());
  // The cast matters: a 64-bit size_t would be appended as eight bytes.
  appendBigEndian(frame, static_cast<uint32_t>(index_));
  return frame;
}

std::string IndexBtMessage::toString() const
{
  return fmt("%s index=%lu", getName(), index_);
}

std::string BlockRange::toString(const char* messageName) const
{
  return fmt("%s index=%lu, begin=%d, length=%d", messageName, index, begin, length);
}

std::string RangeBtMessage::createMessage() const
{
  std::string frame = bittorrent::createPeerMessageString(PAYLOAD_LENGTH, getId());
  appendBigEndian(frame, static_cast<uint32_t>(range_.index));
  appendBigEndian(frame, static_cast<uint32_t>(range_.begin));
  appendBigEndian(frame, static_cast<uint32_t>(range_.length));
  return frame;
}

} // namespace korvo
