// A tracker's replies: over HTTP when they start like a dictionary, else UDP datagrams separated by
// "||", each of which is given the transaction ID that it needs to be listened to.

#include "Swarm.h"
#include "bittorrent/tracker/DefaultBtAnnounce.h"
#include "bittorrent/tracker/UDPTrackerClient.h"
#include "fuzz.h"

void korvo::fuzz::run(std::string_view input)
{
  const Swarm swarm(false);
  const TorrentRefs torrent = swarm.refs();
  DefaultBtAnnounce announce(*torrent.group.getDownloadContext(), *Swarm::option(),
                             torrent.btRuntime, torrent.pieceStorage, torrent.peerStorage);

  if (input.starts_with('d')) {
    announce.processAnnounceResponse(input);
  } else {
    UDPTrackerClient client;
    const auto request = announce.createUDPTrackerRequest("127.0.0.1", 1);
    client.addRequest(request);
    while (const auto sent = client.createRequest(global::wallclock())) {
      client.requestSent(global::wallclock());
      std::string reply(takeUntil(input, "||"));
      if (reply.size() >= 8) {
        reply.replace(4, 4, sent->data, 12, 4);
      }
      client.receiveReply(asBytes(reply), "127.0.0.1", 1, global::wallclock());
    }
    if (request->reply) {
      announce.processUDPTrackerResponse(*request);
    }
  }
  announce.announceSuccess();
  global::wallclock().advance(std::chrono::minutes(1));
  static_cast<void>(announce.getAnnounceUrl());
}
