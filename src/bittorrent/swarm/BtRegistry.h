#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/model/GroupId.h"

namespace korvo {

class BtAnnounce;
class BtProgressInfoFile;
class BtRuntime;
class DownloadContext;
class LpdMessageReceiver;
class PeerStorage;
class PieceStorage;
class RequestGroup;
class UDPTrackerClient;

/// The objects of one running torrent. Its commands share them, and may outlive this record.
struct BtObject {
  std::shared_ptr<DownloadContext> downloadContext;
  std::shared_ptr<PieceStorage> pieceStorage;
  std::shared_ptr<PeerStorage> peerStorage;
  std::shared_ptr<BtAnnounce> btAnnounce;
  std::shared_ptr<BtRuntime> btRuntime;
  std::shared_ptr<BtProgressInfoFile> btProgressInfoFile;
};

/// The running torrents of an engine, and what they all share.
class BtRegistry {
public:
  /// Null when there is none. Valid until the torrent is removed or replaced.
  [[nodiscard]] const BtObject* get(kv_gid_t gid) const;
  void put(kv_gid_t gid, BtObject object);
  /// Returns whether the torrent was there.
  bool remove(kv_gid_t gid);

  [[nodiscard]] const std::map<kv_gid_t, BtObject>& getAll() const noexcept { return torrents_; }

  /// `infoHash` is raw bytes. Both give null when no torrent has it.
  [[nodiscard]] const BtObject* findByInfoHash(std::string_view infoHash) const;
  [[nodiscard]] std::shared_ptr<DownloadContext>
  getDownloadContext(std::string_view infoHash) const;

  /// Where peers are accepted; 0 while nothing listens.
  [[nodiscard]] uint16_t getTcpPort() const noexcept { return tcpPort_; }
  void setTcpPort(uint16_t port) noexcept { tcpPort_ = port; }

  /// The DHT's port; 0 without a DHT.
  [[nodiscard]] uint16_t getUdpPort() const noexcept { return udpPort_; }
  void setUdpPort(uint16_t port) noexcept { udpPort_ = port; }

  /// Null while local peer discovery does not run.
  [[nodiscard]] const std::shared_ptr<LpdMessageReceiver>& getLpdMessageReceiver() const noexcept
  {
    return lpdMessageReceiver_;
  }

  void setLpdMessageReceiver(std::shared_ptr<LpdMessageReceiver> receiver) noexcept
  {
    lpdMessageReceiver_ = std::move(receiver);
  }

  /// Null without the IPv4 DHT, whose socket carries the client's datagrams.
  [[nodiscard]] const std::shared_ptr<UDPTrackerClient>& getUDPTrackerClient() const noexcept
  {
    return udpTrackerClient_;
  }

  void setUDPTrackerClient(std::shared_ptr<UDPTrackerClient> client) noexcept
  {
    udpTrackerClient_ = std::move(client);
  }

  /// Takes over a tracker request's group whose watcher ends before the group's commands do. The
  /// engine destroys its registry after all commands.
  void keepTrackerGroup(std::shared_ptr<RequestGroup> group)
  {
    abandonedTrackerGroups_.push_back(std::move(group));
  }

private:
  std::map<kv_gid_t, BtObject> torrents_;
  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;
  std::shared_ptr<LpdMessageReceiver> lpdMessageReceiver_;
  std::shared_ptr<UDPTrackerClient> udpTrackerClient_;
  std::vector<std::shared_ptr<RequestGroup>> abandonedTrackerGroups_;
};

} // namespace korvo
