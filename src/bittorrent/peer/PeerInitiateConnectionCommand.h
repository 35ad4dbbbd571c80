#pragma once

#include <memory>

#include "bittorrent/peer/TorrentPeerCommand.h"

namespace korvo {

/// Starts the connection to a checked-out peer and hands the socket on, to the encryption
/// handshake or straight to the peer protocol. Once added to the engine it runs without delay.
class PeerInitiateConnectionCommand final : public TorrentPeerCommand {
public:
  PeerInitiateConnectionCommand(cuid_t cuid, std::shared_ptr<Peer> peer, DownloadEngine& engine,
                                TorrentRefs torrent, bool mseHandshakeEnabled = true);

private:
  bool executeInternal() override;

  bool mseHandshakeEnabled_;
};

/// Checks the torrent's next unused peer out under a new cuid and adds a
/// PeerInitiateConnectionCommand for it to the engine. Returns that peer; null when there is none.
std::shared_ptr<Peer> connectToNextPeer(DownloadEngine& engine, const TorrentRefs& torrent);

} // namespace korvo
