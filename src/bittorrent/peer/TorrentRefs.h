#pragma once

#include <memory>

namespace korvo {

class BtRuntime;
class PeerStorage;
class PieceStorage;
class RequestGroup;

/// The objects of one running torrent that its peer commands hand on to one another.
struct TorrentRefs {
  /// Stays alive for as long as a command is counted in it.
  RequestGroup& group;
  std::shared_ptr<BtRuntime> btRuntime;
  std::shared_ptr<PieceStorage> pieceStorage;
  std::shared_ptr<PeerStorage> peerStorage;

  /// Whether it downloads more slowly than "bt-request-peer-speed-limit", and than its own limit.
  [[nodiscard]] bool isDownloadSlow() const;
};

} // namespace korvo
