/*
 * Builds one request group from a magnet link or a small torrent, prepares it to run in memory and
 * lends its parts out together as a TorrentRefs. The order in the constructor matters: the group
 * gets its queue and its disk writer factory before its piece storage is set up, and the peer
 * storage comes last because it is built on that piece storage.
 */
#pragma once

#include "bittorrent/peer/TorrentRefs.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/DefaultPeerStorage.h"
#include "core/crypto/MessageDigest.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/input/download_helper.h"
#include "storage/disk/ByteArrayDiskWriter.h"
#include "storage/disk/DiskWriterFactory.h"
#include "storage/piece/PieceStorage.h"
#include "support/metainfo.h"
#include "support/options.h"

namespace korvo::fuzz {

/// A started download into memory: a torrent of three pieces of 16 times "x", or a magnet link.
class Swarm {
public:
  explicit Swarm(bool magnet)
  {
    if (magnet) {
      createRequestGroupForUri(groups_, *option(), {"magnet:?xt=urn:btih:" + std::string(40, 'a')});
    } else {
      // The three pieces hold the same 16 bytes, so one hash is repeated for each of them: 48
      // bytes of data, 3 times 20 bytes of hashes.
      const std::string hash = message_digest::sha1(std::string(16, 'x'));
      const std::string torrent = test::torrentFile(
          {{"length", test::bint(48)}, {"pieces", test::bstr(hash + hash + hash)}},
          {{"announce", test::bstr("http://127.0.0.1/announce")}});
      createRequestGroupForBitTorrent(groups_, *option(), {}, "", torrent);
    }
    RequestGroup& group = *groups_.at(0);
    group.setRequestGroupMan(&queue_);
    group.keepInMemory(std::make_shared<AnonDiskWriterFactory<ByteArrayDiskWriter>>());
    group.initPieceStorage();
    peers_ = std::make_shared<DefaultPeerStorage>(group.getPieceStorage());
  }

  [[nodiscard]] static const std::shared_ptr<Option>& option()
  {
    static const auto defaults = test::makeOption();
    return defaults;
  }

  [[nodiscard]] TorrentRefs refs() const
  {
    return {*groups_[0], runtime_, groups_[0]->getPieceStorage(), peers_};
  }

private:
  // Declared before groups_ and therefore destroyed after it, since the group is given this
  // member's address.
  RequestGroupMan queue_{{}, 1, *option()};
  RequestGroupMan::Groups groups_;
  std::shared_ptr<BtRuntime> runtime_ = std::make_shared<BtRuntime>();
  std::shared_ptr<PeerStorage> peers_;
};

} // namespace korvo::fuzz
