#pragma once

#include <memory>

#include "bittorrent/peer/PeerAbstractCommand.h"
#include "bittorrent/peer/TorrentRefs.h"

namespace korvo {

class Option;

/// A peer command whose torrent is known. While it lives it counts as one of the torrent's
/// connections and as a command of its group. It ends when the torrent halts; when it fails, its
/// peer goes back to the store and, if the torrent is short of peers, another one is tried.
class TorrentPeerCommand : public PeerAbstractCommand {
public:
  ~TorrentPeerCommand() override;

protected:
  TorrentPeerCommand(cuid_t cuid, std::shared_ptr<Peer> peer, DownloadEngine& engine,
                     TorrentRefs torrent, std::shared_ptr<SocketCore> socket);

  [[nodiscard]] bool exitBeforeExecute() const final;
  void onAbort() override;
  void prepareForNextPeer() override;

  [[nodiscard]] const TorrentRefs& getTorrent() const noexcept { return torrent_; }
  /// The download's own options.
  [[nodiscard]] const Option& getOption() const;

private:
  TorrentRefs torrent_;
};

} // namespace korvo
