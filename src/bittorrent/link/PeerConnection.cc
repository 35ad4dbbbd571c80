/*
 * Moves bytes between a socket and the message layer. Incoming data gathers in one buffer, is
 * decrypted there as it arrives, and is lent out as views: first the handshake, then message by
 * message. Consumed bytes are skipped by an offset and closed up only before the next read.
 * Outgoing strings are encrypted when pushed and wait for sendPendingData().
 */
#include "bittorrent/link/PeerConnection.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/encryption/ARC4Encryptor.h"
#include "bittorrent/message/BtHandshakeMessage.h"
#include "bittorrent/peer/Peer.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "net/socket/SocketCore.h"

namespace korvo {

namespace {

// The buffer's size also limits the length of a message, so longer ones need reserveBuffer()
// first.
constexpr size_t INITIAL_CAPACITY = MAX_BLOCK_LENGTH + 128;
constexpr size_t PREFIX_LENGTH = sizeof(uint32_t);
constexpr size_t LARGE_PAYLOAD = 4_KiB;

} // namespace

PeerConnection::PeerConnection(cuid_t cuid, std::shared_ptr<Peer> peer,
                               std::shared_ptr<SocketCore> socket)
    : cuid_(cuid), peer_(std::move(peer)), socket_(std::move(socket)), resbuf_(INITIAL_CAPACITY),
      sendBuffer_(socket_)
{}

PeerConnection::~PeerConnection() = default;

// These bytes skip the decryptor. They may run past the handshake; the rest then serves
// receiveMessage().
void PeerConnection::presetBuffer(ByteView data)
{
  assert(resbufLength_ == 0 && data.size() <= resbuf_.size());
  std::ranges::copy(data, resbuf_.begin());
  resbufLength_ = data.size();
}

void PeerConnection::reserveBuffer(size_t minCapacity)
{
  // Never shrinks. Growth may move the storage, which voids views lent out before.
  resbuf_.resize(std::max(resbuf_.size(), minCapacity));
}

void PeerConnection::enableEncryption(std::unique_ptr<ARC4Encryptor> encryptor,
                                      std::unique_ptr<ARC4Encryptor> decryptor)
{
  encryptor_ = std::move(encryptor);
  decryptor_ = std::move(decryptor);
}

ByteView PeerConnection::getBuffered() const noexcept
{
  return ByteView(resbuf_).first(resbufLength_).subspan(resbufOffset_);
}

bool PeerConnection::hasBufferedMessage() const noexcept
{
  const ByteView bytes = getBuffered();
  // Subtracting the prefix here, instead of adding it to the length, avoids wrapping where size_t
  // has 32 bits.
  return bytes.size() >= PREFIX_LENGTH &&
         bytes.size() - PREFIX_LENGTH >= loadBigEndian<uint32_t>(bytes);
}

ByteView PeerConnection::receiveHandshake(bool peek)
{
  constexpr size_t wholeLength = BtHandshakeMessage::MESSAGE_LENGTH;
  assert(resbufOffset_ == 0);
  if (resbufLength_ < wholeLength) {
    const size_t missing = wholeLength - resbufLength_;
    // Asks for the missing bytes only, so no read here goes past the handshake.
    if (readData(missing) == ReadResult::END) {
      KV_LOG_DEBUG("CUID#%ld - In PeerConnection::receiveHandshake(), remain=%lu", cuid_, missing);
      failAtEnd();
    }
  }
  const ByteView handshake = getBuffered().first(std::min(resbufLength_, wholeLength));
  if (!peek && handshake.size() == wholeLength) {
    resbufOffset_ = wholeLength;
  }
  return handshake;
}

std::optional<ByteView> PeerConnection::receiveMessage()
{
  while (true) {
    if (const ByteView bytes = getBuffered(); bytes.size() >= PREFIX_LENGTH) {
      payloadLength_ = loadBigEndian<uint32_t>(bytes);
      // Checked as soon as the prefix is there, because a message that cannot fit would never
      // become complete.
      if (payloadLength_ > resbuf_.size() - PREFIX_LENGTH) {
        throw DlAbortEx(
            fmt(_("Max payload length exceeded or invalid. length = %u"), payloadLength_));
      }
      if (hasBufferedMessage()) {
        // The view was taken before the offset moves, so it still begins at this message.
        resbufOffset_ += PREFIX_LENGTH + payloadLength_;
        return bytes.subspan(PREFIX_LENGTH, payloadLength_);
      }
    }
    // New data goes behind the last byte, so the consumed front is reclaimed first.
    compact();
    const ReadResult result = readData(chooseReadSize());
    if (result == ReadResult::END) {
      failAtEnd();
    }
    if (result == ReadResult::WOULD_BLOCK) {
      return std::nullopt;
    }
  }
}

void PeerConnection::compact() noexcept
{
  if (resbufOffset_ != 0) {
    const ByteView rest = getBuffered();
    std::memmove(resbuf_.data(), rest.data(), rest.size());
    resbufLength_ = rest.size();
    resbufOffset_ = 0;
  }
}

size_t PeerConnection::chooseReadSize() const noexcept
{
  // A block is read to its exact end, and its successor expected to be as long: then nothing is
  // left over that would have to be moved.
  const size_t end =
      payloadLength_ > LARGE_PAYLOAD ? PREFIX_LENGTH + payloadLength_ : resbuf_.size();
  // With a payload of 5000 and 1000 bytes buffered, this reads 5004 - 1000 = 4004. With a payload
  // of 100 it offers all the room, so one read can bring many small messages.
  return end - resbufLength_;
}

PeerConnection::ReadResult PeerConnection::readData(size_t maxLength)
{
  const auto room = std::span(resbuf_).subspan(resbufLength_, maxLength);
  const size_t length = socket_->readData(room);
  if (length == 0) {
    // Zero bytes mean the end only if the socket is not waiting to read or write.
    return socket_->wantRead() || socket_->wantWrite() ? ReadResult::WOULD_BLOCK : ReadResult::END;
  }
  if (decryptor_) {
    // ARC4 is its own inverse. Bytes must pass once and in order, hence only the new part.
    decryptor_->encrypt(room.first(length));
  }
  resbufLength_ += length;
  return ReadResult::DATA;
}

void PeerConnection::failAtEnd()
{
  peer_->setDisconnectedGracefully(true);
  throw DlAbortEx(_("Got EOF from peer."));
}

void PeerConnection::pushBytes(std::string data, std::unique_ptr<ProgressUpdate> progress)
{
  // The key stream advances here, so strings have to be pushed in sending order.
  if (encryptor_) {
    encryptor_->encrypt(asMutableBytes(data));
  }
  sendBuffer_.pushStr(std::move(data), std::move(progress));
}

std::string PeerConnection::takeFrame(size_t size)
{
  std::string frame;
  if (!spareFrames_.empty()) {
    frame = std::move(spareFrames_.back());
    spareFrames_.pop_back();
  }
  frame.resize(size);
  return frame;
}

size_t PeerConnection::sendPendingData()
{
  const size_t sent = sendBuffer_.send();
  KV_LOG_DEBUG("sent %ld byte(s).", static_cast<int64_t>(sent));
  return sent;
}

} // namespace korvo
