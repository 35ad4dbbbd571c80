#pragma once

#include <memory>

#include "bittorrent/encryption/crypto_policy.h"
#include "bittorrent/peer/PeerAbstractCommand.h"

namespace korvo {

class PeerConnection;
struct TorrentRefs;

/// Reads an incoming peer's handshake as far as the info hash, and hands the connection to that
/// torrent if the torrent has room for it and accepts its encryption.
class PeerReceiveHandshakeCommand final : public PeerAbstractCommand {
public:
  /// `connection` is the one over `socket`, and may hold received bytes already.
  PeerReceiveHandshakeCommand(cuid_t cuid, std::shared_ptr<Peer> peer, DownloadEngine& engine,
                              std::shared_ptr<SocketCore> socket,
                              std::unique_ptr<PeerConnection> connection, CryptoType cryptoType);
  ~PeerReceiveHandshakeCommand() override;

private:
  [[nodiscard]] bool exitBeforeExecute() const override;
  bool executeInternal() override;
  void offerTo(const TorrentRefs& torrent);

  std::unique_ptr<PeerConnection> connection_;
  CryptoType cryptoType_;
};

} // namespace korvo
