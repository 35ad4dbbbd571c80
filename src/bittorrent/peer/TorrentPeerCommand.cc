/*
 * Ties a peer command to its torrent: the constructor and destructor keep the torrent's counts,
 * and the overrides decide when the command ends and what becomes of its peer.
 */
#include "bittorrent/peer/TorrentPeerCommand.h"

#include <utility>

#include "bittorrent/peer/PeerInitiateConnectionCommand.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "engine/group/RequestGroup.h"

namespace korvo {

TorrentPeerCommand::TorrentPeerCommand(cuid_t cuid, std::shared_ptr<Peer> peer,
                                       DownloadEngine& engine, TorrentRefs torrent,
                                       std::shared_ptr<SocketCore> socket)
    : PeerAbstractCommand(cuid, std::move(peer), engine, std::move(socket)),
      torrent_(std::move(torrent))
{
  // Both counts are paired with the destructor, so they hold on whichever path the command ends.
  torrent_.btRuntime->increaseConnections();
  torrent_.group.increaseNumCommand();
}

TorrentPeerCommand::~TorrentPeerCommand()
{
  torrent_.group.decreaseNumCommand();
  torrent_.btRuntime->decreaseConnections();
}

bool TorrentPeerCommand::exitBeforeExecute() const
{
  return torrent_.btRuntime->isHalt();
}

void TorrentPeerCommand::onAbort()
{
  torrent_.peerStorage->returnPeer(getPeer());
}

void TorrentPeerCommand::prepareForNextPeer()
{
  // This command still counts itself here. With a minimum of 40 and 40 connections, only 39 will
  // remain, hence "less than or equal".
  if (torrent_.btRuntime->lessThanEqMinPeers()) {
    connectToNextPeer(getEngine(), torrent_);
  }
}

const Option& TorrentPeerCommand::getOption() const
{
  return *torrent_.group.getOption();
}

} // namespace korvo
