#pragma once

#include <memory>

#include "bittorrent/encryption/MSEHandshake.h"
#include "bittorrent/peer/PeerAbstractCommand.h"

namespace korvo {

/// The first command of every accepted connection. It tells a plain handshake from an encrypted
/// one, completes the latter, and hands the connection to PeerReceiveHandshakeCommand.
class ReceiverMSEHandshakeCommand final : public PeerAbstractCommand {
public:
  ReceiverMSEHandshakeCommand(cuid_t cuid, std::shared_ptr<Peer> peer, DownloadEngine& engine,
                              std::shared_ptr<SocketCore> socket);

private:
  /// In the order in which they are passed; a plain handshake goes from the first to the last.
  enum State {
    IDENTIFY,
    KEY_AWAITED,
    KEY_SENDING,
    REQ1_SEARCH,
    PROVIDE_READ,
    PAD_C_READ,
    IA_LENGTH_READ,
    IA_READ,
    STEP2_SENDING,
    DONE,
  };

  [[nodiscard]] bool exitBeforeExecute() const override;
  bool executeInternal() override;

  void identify();
  /// False when the current state of the encrypted handshake has to wait.
  bool step();
  void handOver();

  State state_ = IDENTIFY;
  MSEHandshake handshake_;
};

} // namespace korvo
