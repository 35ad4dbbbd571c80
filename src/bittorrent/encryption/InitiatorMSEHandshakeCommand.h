#pragma once

#include <memory>

#include "bittorrent/encryption/MSEHandshake.h"
#include "bittorrent/peer/TorrentPeerCommand.h"

namespace korvo {

/// Runs the encryption handshake on a connection that we are opening, then starts the peer
/// protocol. If the handshake fails and the options allow it, the peer is tried again without.
class InitiatorMSEHandshakeCommand final : public TorrentPeerCommand {
public:
  /// `socket` may still be connecting.
  InitiatorMSEHandshakeCommand(cuid_t cuid, std::shared_ptr<Peer> peer, DownloadEngine& engine,
                               TorrentRefs torrent, std::shared_ptr<SocketCore> socket);

private:
  /// In the order in which they are passed.
  enum State {
    CONNECTING,
    KEY_SENDING,
    KEY_AWAITED,
    STEP2_SENDING,
    VC_SEARCH,
    SELECT_READ,
    PAD_D_READ,
    DONE,
  };

  bool executeInternal() override;
  void onAbort() override;
  void prepareForNextPeer() override;

  /// False when the current state has to wait.
  bool step();
  void handOver();
  [[nodiscard]] bool mayRetryWithoutEncryption() const;

  State state_ = CONNECTING;
  MSEHandshake handshake_;
};

} // namespace korvo
