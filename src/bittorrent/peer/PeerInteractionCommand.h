#pragma once

#include <memory>

#include "bittorrent/peer/TorrentPeerCommand.h"

namespace korvo {

class BtInteractive;
class PeerConnection;

/// Drives a peer connection from the plain handshake to its end, and keeps the socket's watches in
/// step with the conversation and the speed limits.
class PeerInteractionCommand final : public TorrentPeerCommand {
public:
  ///   INITIATOR_SEND_HANDSHAKE --> INITIATOR_WAIT_HANDSHAKE --> WIRED
  ///                                 RECEIVER_WAIT_HANDSHAKE --> WIRED
  enum Seq { INITIATOR_SEND_HANDSHAKE, INITIATOR_WAIT_HANDSHAKE, RECEIVER_WAIT_HANDSHAKE, WIRED };

  /// `connection` is the one over `socket`, and may hold received bytes already.
  PeerInteractionCommand(cuid_t cuid, std::shared_ptr<Peer> peer, DownloadEngine& engine,
                         TorrentRefs torrent, std::shared_ptr<SocketCore> socket, Seq sequence,
                         std::unique_ptr<PeerConnection> connection);
  ~PeerInteractionCommand() override;

private:
  bool executeInternal() override;
  void onAbort() override;
  void onFailure(const Exception& failure) override;

  void shakeHands();
  void interact();

  Seq sequence_;
  std::unique_ptr<BtInteractive> btInteractive_;
};

} // namespace korvo
