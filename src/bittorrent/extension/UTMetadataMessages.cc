/*
 * Parses, builds and carries out the three ut_metadata messages. create() reads the bencoded
 * header and returns the subclass for its msg_type. A received request is answered from the
 * torrent's metadata with a data or a reject message. A received data message is written to the
 * group's piece storage if this connection asked for that piece, and the piece that finishes the
 * download triggers the hash check of the whole. A reject ends the connection, as does metadata
 * that fails the check.
 */
#include "bittorrent/extension/UTMetadataMessages.h"

#include <utility>

#include "bittorrent/extension/metadata_fetch.h"
#include "bittorrent/link/PeerLink.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/Peer.h"
#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/crypto/MessageDigest.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/value/ValueBase.h"
#include "core/value/bencode2.h"
#include "engine/group/RequestGroup.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

constexpr size_t PIECE_SIZE = 16_KiB;

// Throws for a missing, non-integer or negative value alike, so create() can cast the piece index
// to size_t without wrapping.
int64_t requireCount(const Dict& dict, std::string_view key, const char* failure)
{
  const auto* value = downcast<Integer>(dict.get(key));
  if (value == nullptr || value->i() < 0) {
    throw DlAbortEx(failure);
  }
  return value->i();
}

} // namespace

std::unique_ptr<ExtensionMessage> UTMetadataExtensionMessage::create(PeerLink& link, ByteView data)
{
  const ByteView payload = data.subspan(1);
  size_t headerLength = 0;
  // headerLength receives the number of bytes that the dictionary takes; in a data message the raw
  // piece follows right behind it.
  const auto decoded = bencode2::decode(payload, headerLength);
  const auto* dict = downcast<Dict>(decoded);
  if (dict == nullptr) {
    throw DlAbortEx("Bad ut_metadata: dictionary not found");
  }
  const auto* type = downcast<Integer>(dict->get("msg_type"));
  if (type == nullptr) {
    throw DlAbortEx("Bad ut_metadata: msg_type not found");
  }
  const auto index =
      static_cast<size_t>(requireCount(*dict, "piece", "Bad ut_metadata: piece not found"));
  switch (type->i()) {
  case REQUEST:
    return std::make_unique<UTMetadataRequestExtensionMessage>(link, index);
  case DATA:
    // A header that fills the payload leaves no bytes for the piece.
    if (headerLength == payload.size()) {
      throw DlAbortEx("Bad ut_metadata data: data not found");
    }
    return std::make_unique<UTMetadataDataExtensionMessage>(
        link, index,
        requireCount(*dict, "total_size", "Bad ut_metadata data: total_size not found"),
        payload.subspan(headerLength));
  case REJECT:
    return std::make_unique<UTMetadataRejectExtensionMessage>(link, index);
  default:
    throw DlAbortEx(fmt("Bad ut_metadata: unknown msg_type=%ld", type->i()));
  }
}

uint8_t UTMetadataExtensionMessage::getExtensionMessageID() const
{
  return link_.peer.getExtensionMessageID(UT_METADATA);
}

std::unique_ptr<Dict> UTMetadataExtensionMessage::createHeader(MessageType type) const
{
  auto dict = Dict::g();
  dict->put("msg_type", Integer::g(type));
  dict->put("piece", Integer::g(static_cast<int64_t>(index_)));
  return dict;
}

std::string UTMetadataRequestExtensionMessage::getPayload() const
{
  return bencode2::encode(createHeader(REQUEST).get());
}

std::string UTMetadataRequestExtensionMessage::toString() const
{
  return fmt("ut_metadata request piece=%lu", getIndex());
}

void UTMetadataRequestExtensionMessage::doReceivedAction()
{
  const std::string_view metadata = bittorrent::getTorrentAttrs(link().downloadContext)->metadata;
  // With 40000 bytes of metadata there are 3 pieces, so index 2 passes and index 3 throws. The
  // check also keeps substr() below from starting past the end. Without metadata no bound is
  // known, and the request gets a reject instead.
  if (!metadata.empty() && getIndex() >= ceilDiv(metadata.size(), PIECE_SIZE)) {
    throw DlAbortEx(fmt("Metadata piece index is too big. piece=%lu", getIndex()));
  }
  // Under id 0 the peer would take our answer for an extension handshake.
  if (getExtensionMessageID() == 0) {
    return;
  }
  if (metadata.empty()) {
    link().enqueueExtended(std::make_unique<UTMetadataRejectExtensionMessage>(link(), getIndex()));
  } else {
    // substr() cuts the last piece short: for 40000 bytes, index 2 starts at 32768 and holds 7232.
    link().enqueueExtended(std::make_unique<UTMetadataDataExtensionMessage>(
        link(), getIndex(), std::ssize(metadata),
        asBytes(metadata.substr(getIndex() * PIECE_SIZE, PIECE_SIZE))));
  }
}

std::string UTMetadataDataExtensionMessage::getPayload() const
{
  const auto header = createHeader(DATA);
  header->put("total_size", Integer::g(totalSize_));
  // The raw piece follows the dictionary without any encoding of its own, as create() expects.
  return bencode2::encode(header.get()).append(asChars(data_));
}

std::string UTMetadataDataExtensionMessage::toString() const
{
  return fmt("ut_metadata data piece=%lu", getIndex());
}

void UTMetadataDataExtensionMessage::doReceivedAction()
{
  const size_t index = getIndex();
  UTMetadataRequestTracker* tracker = link().metadataTracker;
  // Data that this connection did not ask for, or whose request has timed out, is ignored without
  // ending the connection.
  if (tracker == nullptr || !tracker->tracks(index)) {
    KV_LOG_DEBUG("ut_metadata index=%lu is not tracked", index);
    return;
  }
  KV_LOG_DEBUG("ut_metadata index=%lu found in tracking list", index);
  PieceStorage& storage = *link().group.getPieceStorage();
  // Still tracked, so that the end of the connection gives the piece back.
  if (std::cmp_not_equal(data_.size(), storage.getPieceLength(index))) {
    throw DlAbortEx(fmt("Bad ut_metadata data: piece %lu has %lu bytes, not %d", index,
                        data_.size(), storage.getPieceLength(index)));
  }
  tracker->remove(index);
  // Every piece but the last has the same size, so index 2 belongs at offset 32768.
  storage.getDiskAdaptor()->writeData(data_, static_cast<int64_t>(index * PIECE_SIZE));
  storage.completePiece(storage.getPiece(index));
  if (storage.downloadFinished()) {
    verifyMetadata();
  }
}

void UTMetadataDataExtensionMessage::verifyMetadata() const
{
  PieceStorage& storage = *link().group.getPieceStorage();
  const DownloadContext& context = link().downloadContext;
  // The info hash covers the metadata as a whole, so it can be checked only once every piece is
  // there.
  if (message_digest::sha1(util::toString(*storage.getDiskAdaptor())) ==
      bittorrent::getInfoHash(context)) {
    KV_LOG_INFO("Got ut_metadata");
    // Right here: the connection may be gone before the end of its turn.
    link().group.setForceHaltRequested(true, RequestGroup::HALT_REASON_NONE);
    return;
  }
  KV_LOG_INFO("Got wrong ut_metadata");
  // A mismatch does not tell which piece is bad, so all of them are marked missing again.
  for (size_t index = 0; index < context.getNumPieces(); ++index) {
    storage.markPieceMissing(index);
  }
  throw DlAbortEx("Got wrong ut_metadata");
}

std::string UTMetadataRejectExtensionMessage::getPayload() const
{
  return bencode2::encode(createHeader(REJECT).get());
}

std::string UTMetadataRejectExtensionMessage::toString() const
{
  return fmt("ut_metadata reject piece=%lu", getIndex());
}

void UTMetadataRejectExtensionMessage::doReceivedAction()
{
  throw DlAbortEx("Drop connection because peer didn't offer metadata.");
}

} // namespace korvo
