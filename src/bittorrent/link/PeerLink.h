#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/cuid.h"

namespace korvo {

class BtMessage;
class BtMessageDispatcher;
class BtMessageFactory;
class BtRequestFactory;
class DownloadContext;
class ExtensionMessage;
class ExtensionMessageFactory;
class Peer;
class PeerConnection;
class PeerStorage;
class PieceStorage;
class RequestGroup;
class UTMetadataRequestTracker;

/// How the objects and messages of one peer connection reach each other and their torrent.
///
///   connection --> receiver --> message factory --> message --> torrent's storages
///       ^                                              |
///       +---------- dispatcher <---- answers ----------+
///                       ^
///                       +---- request factory
///
/// It owns nothing: DefaultBtInteractive owns the link and the objects, and outlives every message.
struct PeerLink {
  cuid_t cuid;
  Peer& peer;
  RequestGroup& group;
  DownloadContext& downloadContext;
  /// Of no use in metadata-fetch mode, where the group's current storage counts.
  PieceStorage& pieceStorage;
  PeerStorage& peerStorage;
  PeerConnection& connection;

  /// A magnet link whose metadata is missing: messages about pieces mean nothing.
  bool metadataFetchMode = false;
  /// The port of our DHT node, if this connection may tell the peer of it.
  std::optional<uint16_t> dhtPort{};
  /// The peer has introduced its DHT node, which it may do only once.
  bool dhtPortReceived = false;

  BtMessageFactory* messageFactory = nullptr;
  BtMessageDispatcher* dispatcher = nullptr;
  BtRequestFactory* requestFactory = nullptr;
  ExtensionMessageFactory* extensionFactory = nullptr;
  /// Null unless in metadata-fetch mode.
  UTMetadataRequestTracker* metadataTracker = nullptr;

  void enqueue(std::unique_ptr<BtMessage> message) const;
  void enqueueExtended(std::unique_ptr<ExtensionMessage> message) const;
  /// Queues a reject if the peer understands one.
  void rejectRequest(size_t index, int32_t begin, int32_t length) const;
  /// Throws DlAbortEx when neither side has anything left to want from the other.
  void dropIfBothSeed() const;
  /// AF_INET or AF_INET6.
  [[nodiscard]] int getPeerFamily() const;
};

// The session's limit or the download's own.
[[nodiscard]] bool isDownloadLimitExceeded(const RequestGroup& group);
[[nodiscard]] bool isUploadLimitExceeded(const RequestGroup& group);

} // namespace korvo
