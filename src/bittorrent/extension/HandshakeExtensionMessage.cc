/*
 * Turns the extension handshake dictionary into Fields and back, and applies a received one to the
 * peer. create() treats unusable ports, ids and oversized metadata as absent, but throws for a
 * payload that is not a dictionary or for a negative size. doReceivedAction() stores the port and
 * the ids in the peer and then, when the link is fetching metadata, lets acceptMetadataOffer()
 * decide whether the peer can serve it.
 */
#include "bittorrent/extension/HandshakeExtensionMessage.h"

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/extension/metadata_fetch.h"
#include "bittorrent/link/PeerLink.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/Peer.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/value/ValueBase.h"
#include "core/value/bencode2.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

constexpr int64_t MAX_METADATA_SIZE = 8_MiB;

// Keeps the ids that fit in a byte and belong to a known name. Other entries are skipped, so one
// odd entry does not cost the rest of the handshake.
ExtensionMessageRegistry readExtensionIds(const Dict& ids)
{
  ExtensionMessageRegistry registry;
  for (const auto& [name, value] : ids) {
    const auto* id = downcast<Integer>(value);
    if (id == nullptr) {
      continue;
    }
    // The range check must precede the cast below: 257 would otherwise be stored as id 1.
    if (!std::in_range<uint8_t>(id->i())) {
      KV_LOG_DEBUG("Extension ID=%ld is invalid", id->i());
    } else if (const BtExtension key = keyBtExtension(name); key == MAX_EXTENSION) {
      KV_LOG_DEBUG("Unsupported BitTorrent extension %s=%ld", util::percentEncode(name).c_str(),
                   id->i());
    } else {
      registry.setExtensionMessageID(key, static_cast<uint8_t>(id->i()));
    }
  }
  return registry;
}

/// Calls visit(key, id) for each extension that has an id.
void forEachAnnounced(const ExtensionMessageRegistry& registry, auto visit)
{
  for (const auto key : {UT_METADATA, UT_PEX}) {
    if (const uint8_t id = registry.getExtensionMessageID(key); id != 0) {
      visit(key, id);
    }
  }
}

} // namespace

std::unique_ptr<HandshakeExtensionMessage> HandshakeExtensionMessage::create(PeerLink& link,
                                                                             ByteView data)
{
  KV_LOG_DEBUG("Creating HandshakeExtensionMessage from %s", util::percentEncode(data).c_str());
  const auto decoded = bencode2::decode(data.subspan(1));
  const auto* dict = downcast<Dict>(decoded);
  if (dict == nullptr) {
    throw DlAbortEx("Unexpected payload format for extended message handshake");
  }
  Fields fields;
  if (const auto* port = downcast<Integer>(dict->get("p"));
      port != nullptr && bittorrent::isValidPort(port->i())) {
    fields.tcpPort = static_cast<uint16_t>(port->i());
  }
  if (const auto* version = downcast<String>(dict->get("v"))) {
    fields.clientVersion = version->s();
  }
  if (const auto* ids = downcast<Dict>(dict->get("m"))) {
    fields.extensions = readExtensionIds(*ids);
  }
  if (const auto* size = downcast<Integer>(dict->get("metadata_size"))) {
    if (size->i() < 0) {
      throw DlAbortEx(fmt("Negative metadataSize %ld was received", size->i()));
    }
    // A size above the limit counts as absent instead of failing here: 8388608 is kept, 8388609
    // becomes 0. In metadata fetch mode that 0 still ends the connection, in
    // acceptMetadataOffer().
    fields.metadataSize = size->i() <= MAX_METADATA_SIZE ? size->i() : 0;
  }
  return std::make_unique<HandshakeExtensionMessage>(link, std::move(fields));
}

std::string HandshakeExtensionMessage::getPayload() const
{
  auto ids = Dict::g();
  forEachAnnounced(fields_.extensions, [&](BtExtension key, uint8_t id) {
    ids->put(EXTENSION_NAMES[key], Integer::g(id));
  });
  Dict dict;
  dict.put("m", std::move(ids));
  if (fields_.metadataSize != 0) {
    dict.put("metadata_size", Integer::g(fields_.metadataSize));
  }
  if (fields_.tcpPort != 0) {
    dict.put("p", Integer::g(fields_.tcpPort));
  }
  if (!fields_.clientVersion.empty()) {
    dict.put("v", fields_.clientVersion);
  }
  return bencode2::encode(&dict);
}

std::string HandshakeExtensionMessage::toString() const
{
  std::string text = fmt("%s client=%s, tcpPort=%u, metadataSize=%lu", EXTENSION_NAME.data(),
                         util::percentEncode(fields_.clientVersion).c_str(), fields_.tcpPort,
                         static_cast<uint64_t>(fields_.metadataSize));
  forEachAnnounced(fields_.extensions, [&](BtExtension key, uint8_t id) {
    text += fmt(", %s=%u", EXTENSION_NAMES[key].data(), id);
  });
  return text;
}

void HandshakeExtensionMessage::doReceivedAction()
{
  Peer& peer = link_.peer;
  if (fields_.tcpPort != 0) {
    peer.setPort(fields_.tcpPort);
    // With its listening port known, the peer no longer counts as incoming, so addFreshPeer() and
    // addDroppedPeer() of peer exchange stop refusing it for that reason.
    peer.setIncomingPeer(false);
  }
  forEachAnnounced(fields_.extensions,
                   [&](BtExtension key, uint8_t id) { peer.setExtension(key, id); });
  // Comes after the ids are stored, because acceptMetadataOffer() looks up ut_metadata in the peer
  // and not in the fields.
  if (link_.metadataFetchMode) {
    acceptMetadataOffer();
  }
}

void HandshakeExtensionMessage::acceptMetadataOffer() const
{
  Peer& peer = link_.peer;
  if (peer.getExtensionMessageID(UT_METADATA) == 0) {
    throw DlAbortEx("Peer doesn't support ut_metadata extension. Goodbye.");
  }
  if (fields_.metadataSize == 0) {
    throw DlAbortEx(
        "Peer didn't provide metadata_size. It seems that it doesn't have whole metadata.");
  }
  const DownloadContext& context = link_.downloadContext;
  // The first offer sets the size and creates the storage. Later ones must agree with it, since
  // the group's connections fill one storage: after an offer of 40000, one of 40001 ends its
  // connection.
  if (const int64_t fixed = bittorrent::getTorrentAttrs(context)->metadataSize; fixed == 0) {
    setMetadataSize(link_.group, fields_.metadataSize);
  } else if (fixed != fields_.metadataSize) {
    throw DlAbortEx("Wrong metadata_size. Which one is correct!?");
  }
  // Reads the lengths only now, since setMetadataSize() above may just have changed them.
  peer.reconfigureSessionResource(context.getPieceLength(), context.getTotalLength());
  // A peer that states the size is taken to hold the whole metadata.
  peer.setAllBitfield();
}

} // namespace korvo
