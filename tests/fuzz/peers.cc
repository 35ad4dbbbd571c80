// What a peer sends behind its handshake, in turns separated by "||". The first byte says what we
// are: "m" fetches a magnet link's metadata, "p" has the first piece, and any other has none.

#include "SocketPair.h"
#include "Swarm.h"
#include "bittorrent/link/DefaultBtInteractive.h"
#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/Peer.h"
#include "storage/disk/DiskAdaptor.h"

void korvo::fuzz::run(std::string_view input)
{
  const std::string piece(16, 'x');
  const unsigned role = takeByte(input);
  const Swarm swarm(role == 'm');
  const TorrentRefs torrent = swarm.refs();
  if (role == 'p') {
    torrent.pieceStorage->getDiskAdaptor()->writeData(asBytes(piece), 0);
    torrent.pieceStorage->markPiecesDone(std::ssize(piece));
  }

  const SocketPair pair;
  const auto peer =
      torrent.peerStorage->addAndCheckoutPeer(std::make_shared<Peer>("127.0.0.1", 1), 1);
  DefaultBtInteractive link(1, *peer, torrent,
                            std::make_unique<PeerConnection>(1, peer, pair.socket()), 6881);
  // The handshake offers the extension protocol, the fast extension and the DHT.
  pair.deliver(std::string("\23BitTorrent protocol\0\0\0\0\0\x10\0\5", 28) +
               bittorrent::getInfoHash(*torrent.group.getDownloadContext()) + std::string(20, 'p'));
  require(link.receiveAndSendHandshake());
  link.doPostHandshakeProcessing();

  accepts([&] {
    while (!input.empty()) {
      pair.deliver(takeUntil(input, "||"));
      link.doInteractionProcessing();
      static_cast<void>(pair.collect());
      global::wallclock().advance(std::chrono::seconds(3));
    }
  });
  link.cancelAllPiece();

  // Whatever the peer did, a piece that counts as complete has the right bytes.
  for (size_t index = 0; role != 'm' && index < 3; ++index) {
    std::string stored(piece.size(), '\0');
    torrent.pieceStorage->getDiskAdaptor()->readData(asMutableBytes(stored),
                                                     static_cast<int64_t>(index * piece.size()));
    require(!torrent.pieceStorage->hasPiece(index) || stored == piece);
  }
}
