/*
 * Decides whether a message from a peer fits the torrent it speaks of. Most validators share a
 * base that reads the number of pieces and the piece length through the PeerLink and hands them to
 * check functions of the bittorrent namespace. The handshake validator stands apart, since it
 * compares only with the fixed protocol text and one info hash. No validator keeps a result, so
 * validate() judges the message as it is at the time of the call.
 */
#pragma once

#include <string_view>

#include "bittorrent/message/BtHandshakeMessage.h"
#include "bittorrent/message/BtMessages.h"
#include "bittorrent/message/BtPieceMessage.h"
#include "core/Exception.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

// The checks of a received message against its torrent. The message owns its validator.

namespace korvo {

template <typename Message>
class TorrentValidator : public BtMessageValidator {
public:
  TorrentValidator(const Message& message, const PeerLink& link) noexcept
      : message_(message), link_(link)
  {}

protected:
  [[nodiscard]] const Message& message() const noexcept { return message_; }
  // Asked of the context on each call, not stored, so the bound follows the context if its pieces
  // change.
  [[nodiscard]] size_t numPieces() const noexcept { return link_.downloadContext.getNumPieces(); }

  /// Returns the length of the piece.
  int32_t checkIndexAndBegin(const BlockRange& range) const
  {
    // The index must be checked first, because getPieceLength() is then asked about that very
    // piece.
    bittorrent::checkIndex(range.index, numPieces());
    const int32_t pieceLength = link_.pieceStorage.getPieceLength(range.index);
    bittorrent::checkBegin(range.begin, pieceLength);
    return pieceLength;
  }

private:
  // Both are borrowed: the message and the link must outlive the validator.
  const Message& message_;
  const PeerLink& link_;
};

class IndexBtMessageValidator final : public TorrentValidator<IndexBtMessage> {
public:
  using TorrentValidator::TorrentValidator;
  void validate() const override { bittorrent::checkIndex(message().getIndex(), numPieces()); }
};

class RangeBtMessageValidator final : public TorrentValidator<RangeBtMessage> {
public:
  using TorrentValidator::TorrentValidator;

  void validate() const override
  {
    const BlockRange& range = message().getRange();
    const int32_t pieceLength = checkIndexAndBegin(range);
    bittorrent::checkLength(range.length);
    // Begin and length can each be acceptable and still not fit together: in a piece of 20000
    // bytes, begin 16384 with length 16384 would end at 32768.
    bittorrent::checkRange(range.begin, range.length, pieceLength);
  }
};

class BtBitfieldMessageValidator final : public TorrentValidator<BtBitfieldMessage> {
public:
  using TorrentValidator::TorrentValidator;
  void validate() const override
  {
    bittorrent::checkBitfield(message().getBitfield(), numPieces());
  }
};

/// The length needs no check: only a block that matches a request of ours is stored.
class BtPieceMessageValidator final : public TorrentValidator<BtPieceMessage> {
public:
  using TorrentValidator::TorrentValidator;
  void validate() const override { checkIndexAndBegin(message().getRange()); }
};

class BtHandshakeMessageValidator final : public BtMessageValidator {
public:
  /// `infoHash` is the torrent's own, and outlives the message.
  BtHandshakeMessageValidator(const BtHandshakeMessage& message, std::string_view infoHash) noexcept
      : message_(message), infoHash_(infoHash)
  {}

  void validate() const override
  {
    if (message_.getPstrlen() != BtHandshakeMessage::BT_PSTR.size()) {
      throw DlAbortEx(fmt("invalid handshake pstrlen=%u", message_.getPstrlen()));
    }
    if (message_.getPstr() != BtHandshakeMessage::BT_PSTR) {
      // The peer chose these bytes, so they are percent-encoded before they go into the error
      // text.
      throw DlAbortEx(
          fmt("invalid handshake pstr=%s", util::percentEncode(message_.getPstr()).c_str()));
    }
    // Raw bytes are compared; hexadecimal is only for the error text.
    if (message_.getInfoHash() != infoHash_) {
      throw DlAbortEx(fmt("invalid handshake info hash: expected:%s, actual:%s",
                          util::toHex(infoHash_).c_str(),
                          util::toHex(message_.getInfoHash()).c_str()));
    }
  }

private:
  const BtHandshakeMessage& message_;
  std::string_view infoHash_;
};

} // namespace korvo
