#pragma once

#include <chrono>
#include <memory>

#include "bittorrent/extension/DefaultExtensionMessageFactory.h"
#include "bittorrent/extension/metadata_fetch.h"
#include "bittorrent/link/BtInteractive.h"
#include "bittorrent/link/DefaultBtMessageDispatcher.h"
#include "bittorrent/link/DefaultBtMessageReceiver.h"
#include "bittorrent/link/DefaultBtRequestFactory.h"
#include "bittorrent/link/FloodingStat.h"
#include "bittorrent/link/PeerLink.h"
#include "bittorrent/message/DefaultBtMessageFactory.h"
#include "bittorrent/peer/TorrentRefs.h"

namespace korvo {

/// Owns the objects of one connection (see PeerLink), and the peer's session for as long as it
/// lives. It exchanges pieces or, for a magnet link, only fetches the metadata.
class DefaultBtInteractive final : public BtInteractive {
public:
  /// The most messages that one turn handles, so that no peer holds up the others.
  static constexpr size_t MAX_MESSAGES_PER_TURN = 1024;
  /// A peer that asks for more than this without taking it is flooding.
  static constexpr size_t MAX_WAITING_ANSWERS = 4096;

  /// `peer` and the objects of `torrent` must outlive this. `tcpPort` is where we accept peers.
  DefaultBtInteractive(cuid_t cuid, Peer& peer, const TorrentRefs& torrent,
                       std::unique_ptr<PeerConnection> connection, uint16_t tcpPort);
  ~DefaultBtInteractive() override;

  void initiateHandshake() override { receiver_.sendHandshake(); }
  bool receiveHandshake() override { return acceptHandshake(/*quickReply=*/false); }
  bool receiveAndSendHandshake() override { return acceptHandshake(/*quickReply=*/true); }
  void doPostHandshakeProcessing() override;
  void doInteractionProcessing() override;
  void cancelAllPiece() override;

  void sendPendingMessage() override { dispatcher_.sendMessages(); }
  [[nodiscard]] size_t countPendingMessage() const override;
  [[nodiscard]] bool isSendingMessageInProgress() const override;
  [[nodiscard]] size_t countReceivedMessageInIteration() const override { return numReceived_; }
  [[nodiscard]] bool hasBufferedMessage() const override;
  [[nodiscard]] size_t countOutstandingRequest() const override;

private:
  static constexpr size_t INITIAL_PIPELINE_DEPTH = 6;

  // The opening.
  void enablePeerDiscovery();
  bool acceptHandshake(bool quickReply);
  void checkPeerId(std::string_view peerId) const;
  void addHandshakeExtendedMessageToQueue();
  void addBitfieldMessageToQueue();
  void addAllowedFastMessageToQueue();

  // Every turn.
  void receiveMessages();
  void handleMessage(BtMessage& message);
  void logReceived(const BtMessage& message) const;
  void sendKeepAlive();
  void addPeerExchangeMessage();

  // Exchanging pieces.
  void exchangePieces();
  void checkActiveInteraction();
  void adaptPipelineDepth(size_t outstandingBefore);
  void detectMessageFlooding();
  void decideChoking();
  void decideInterest();
  void checkHave();
  void addRequests();
  void fillPiece(size_t wantedBlocks);

  // Fetching the metadata.
  void fetchMetadata();
  void cancelMetadataPiece(size_t index) const;
  void abandonMetadata();

  std::unique_ptr<PeerConnection> connection_;
  PeerLink link_;
  DefaultBtMessageFactory messageFactory_{link_};
  DefaultBtMessageReceiver receiver_{link_};
  DefaultBtMessageDispatcher dispatcher_;
  DefaultBtRequestFactory requestFactory_{link_};
  /// The ids that we announce.
  ExtensionMessageRegistry extensions_;
  DefaultExtensionMessageFactory extensionFactory_{link_, extensions_};
  UTMetadataRequestTracker metadataTracker_;
  UTMetadataRequestFactory metadataRequestFactory_{link_};

  uint16_t tcpPort_;
  std::chrono::seconds keepAliveInterval_;
  bool utPexEnabled_ = false;
  uint64_t lastHaveIndex_ = 0;
  size_t numReceived_ = 0;
  size_t maxOutstandingRequest_ = INITIAL_PIPELINE_DEPTH;
  FloodingStat floodingStat_;
  Timer keepAliveTimer_ = global::wallclock();
  /// Since the peer's last request or block.
  Timer inactiveTimer_ = global::wallclock();
  Timer pexTimer_ = Timer::zero();
  Timer perSecTimer_ = global::wallclock();
};

} // namespace korvo
