/*
 * Plays whole announce rounds against one announcer, with the tests standing in for the trackers.
 * start() has to come first, because it creates the announcer on top of the fixture's context,
 * options, runtime, pieces and peers. The tests then change those shared objects or move time on
 * with wait(), and read the effect from the next URL or UDP request. Replies go back in as
 * bencoded text or a filled UDP reply, and show up in the peer store and in when the next announce
 * is due.
 */
#include <gmock/gmock.h>

#include <optional>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/swarm/SwarmFixture.h"
#include "bittorrent/tracker/DefaultBtAnnounce.h"
#include "bittorrent/tracker/UDPTrackerRequest.h"
#include "core/Exception.h"
#include "options/prefs.h"

namespace korvo {
namespace {

using namespace std::literals;
using namespace test;
using testing::HasSubstr;

class Announcer : public SwarmFixture {
protected:
  void start(AnnounceTiers tiers)
  {
    bittorrent::setStaticPeerId("-KV-0123456789 bcdef");
    TorrentAttribute& attrs = *bittorrent::getTorrentAttrs(*context_);
    // Three odd bytes and 17 letters make the 20 bytes of an info hash. In a URL the first two
    // need escaping, while '~' may stand as it is.
    attrs.infoHash = "\x01\xff~" + std::string(17, 'h');
    attrs.announceList = std::move(tiers);
    // A second start() in the same test replaces the announcer and its state, but the fixture's
    // options, counters and peers carry over.
    announce_.emplace(*context_, *option_, runtime_, pieces_, peers_);
    announce_->setTcpPort(6881);
  }

  /// Makes all announces that are due, of which only those to the trackers in `alive` succeed.
  /// Gives "tracker:event " for each.
  std::string announceAll(std::string_view alive)
  {
    std::string made;
    while (!announce_->noMoreAnnounce() && announce_->isAnnounceReady()) {
      const std::string url = announce_->getAnnounceUrl();
      const size_t event = url.find("&event=");
      made += url.substr(0, 1) + ':';
      // The 7 skips "&event=". In "&event=started&x" the next '&' lies 14 characters after the
      // first, which leaves 14 - 7 = 7 characters. Without a further '&' the count becomes huge
      // and substr() stops at the end of the URL.
      made += event == url.npos ? "" : url.substr(event + 7, url.find('&', event + 1) - event - 7);
      made += ' ';
      announce_->announceStart();
      EXPECT_FALSE(announce_->isAnnounceReady());
      const bool answered = alive.find(url[0]) != alive.npos;
      answered ? announce_->announceSuccess() : announce_->announceFailure();
      // A failure with trackers still to try goes on to the next one without a reset. The round is
      // closed after a success or once the last tracker has failed.
      if (answered || announce_->isAllAnnounceFailed()) {
        announce_->resetAnnounce();
      }
    }
    return made;
  }

  std::optional<DefaultBtAnnounce> announce_;
};

TEST_F(Announcer, WalksTheTiersAndTellsEachWhatItIsOwed)
{
  start({{"a", "b"}, {}, {"c"}, {"d"}});
  EXPECT_EQ(announceAll("c"), "a:started b:started c:started ");
  wait(120s);
  EXPECT_EQ(announceAll("b"), "a:started b:started ");
  wait(120s);
  // b answered last time, so it now leads its tier. The tiers of b and c have had their "started"
  // accepted and send no event, but d was never reached before and still owes it.
  EXPECT_EQ(announceAll(""), "b: a: c: d:started ");

  pieces_->markAllPiecesDone();
  EXPECT_EQ(announceAll("c"), "b:completed a:completed c:completed ");
  EXPECT_FALSE(announce_->noMoreAnnounce());
  runtime_->setHalt(true);
  // The tier of d never accepted a "started", so it gets no "stopped". The failure at c does not
  // keep the announcer from being finished.
  EXPECT_EQ(announceAll("a"), "b:stopped a:stopped c:stopped ");
  EXPECT_TRUE(announce_->noMoreAnnounce());
}

TEST_F(Announcer, ASeederFromTheStartNeverSaysCompleted)
{
  pieces_->markAllPiecesDone();
  start({{"a"}});
  EXPECT_EQ(announceAll("a"), "a:started ");
  wait(120s);
  EXPECT_EQ(announceAll("a"), "a: ");
}

TEST_F(Announcer, BuildsTheQueryOfAnHttpAnnounce)
{
  start({{"http://t/announce"}});
  context_->updateDownload(7);
  context_->updateUploadLength(3);
  EXPECT_EQ(announce_->getAnnounceUrl(),
            "http://t/announce?info_hash=%01%FF~hhhhhhhhhhhhhhhhh&peer_id=-KV-0123456789%20bcdef"
            "&uploaded=3&downloaded=7&left=20&compact=1&key=89%20bcdef&numwant=50&no_peer_id=1"
            "&port=6881&event=started&supportcrypto=1");

  // This URL already has a query, so the parameters are joined with '&' instead of '?'.
  start({{"http://t/?k=v"}});
  option_->put(PREF_BT_REQUIRE_CRYPTO, "true");
  option_->put(PREF_BT_EXTERNAL_IP, "::1");
  announce_->processAnnounceResponse(bdict({{"tracker id", bstr("x y")}}));
  EXPECT_THAT(announce_->getAnnounceUrl(),
              testing::AllOf(testing::StartsWith("http://t/?k=v&info_hash="),
                             testing::EndsWith("&trackerid=x%20y&requirecrypto=1&ip=::1")));
}

TEST_F(Announcer, AUdpAnnounceCarriesThePortOfThePeerListener)
{
  start({{"udp://t:1"}});
  option_->put(PREF_BT_EXTERNAL_IP, "1.2.3.4");
  const auto request = announce_->createUDPTrackerRequest("t", 1);
  EXPECT_EQ(request->port, 6881);
  EXPECT_EQ(request->ip, 0x01020304U);
  EXPECT_EQ(request->event, UDPT_EVENT_STARTED);

  // No announceSuccess() is needed here: the interval of 900 seconds holds after the reset, and a
  // null request one second early means that nothing is due.
  request->reply = {.interval = 900, .peers = {{"10.0.0.1", 1}}};
  announce_->processUDPTrackerResponse(*request);
  announce_->resetAnnounce();
  EXPECT_EQ(peers_->countAllPeer(), 1U);
  wait(899s);
  EXPECT_EQ(announce_->createUDPTrackerRequest("t", 1), nullptr);
}

TEST_F(Announcer, WaitsAsLongAsTheUserOrElseTheTrackerSays)
{
  // A shorter "min interval" replaces the interval, but a longer one does not: 3600 against 1800
  // gives 1800. Values of zero or less count as absent and leave the default of 120 seconds.
  const struct {
    BencodeMembers reply;
    std::chrono::seconds user, expected;
  } cases[] = {
      {{}, 0s, 120s},
      {{{"interval", bint(1800)}}, 0s, 1800s},
      {{{"interval", bint(1800)}, {"min interval", bint(60)}}, 0s, 60s},
      {{{"interval", bint(1800)}, {"min interval", bint(3600)}}, 0s, 1800s},
      {{{"interval", bint(-5)}, {"min interval", bint(0)}}, 0s, 120s},
      {{{"interval", bint(10)}}, 72h, 72h},
  };
  for (const auto& c : cases) {
    start({{"a"}});
    announce_->setUserInterval(c.user);
    EXPECT_EQ(announceAll("a"), "a:started ");
    announce_->processAnnounceResponse(bdict(c.reply));
    wait(c.expected - 1s);
    EXPECT_FALSE(announce_->isAnnounceReady()) << bdict(c.reply);
    wait(1s);
    EXPECT_TRUE(announce_->isAnnounceReady()) << bdict(c.reply);
  }

  // The last case left 72 hours in place, which would hide the tracker's value. The largest
  // interval must not overflow into a time that has already passed.
  announce_->setUserInterval(0s);
  announce_->processAnnounceResponse(bdict({{"interval", bint(INT64_MAX)}}));
  EXPECT_FALSE(announce_->isAnnounceReady());
}

TEST_F(Announcer, TakesPeersOnlyFromAGoodReplyAndWhileItWantsThem)
{
  start({{"a"}});
  // Four address bytes and a big-endian port, 0x0050 = 80. The s suffix keeps the zero bytes, at
  // which a plain literal would end.
  const auto peers = bstr("\x0a\0\0\x01\0\x50"s);
  for (const auto& bad :
       {""s, "le"s, "d5:peers"s, bdict({{"failure reason", bstr("no")}, {"peers", peers}})}) {
    EXPECT_THROW(announce_->processAnnounceResponse(bad), DlAbortEx) << bad;
  }
  runtime_->setMaxPeers(1);
  runtime_->increaseConnections();
  EXPECT_THAT(announce_->getAnnounceUrl(), HasSubstr("&numwant=0&"));
  announce_->processAnnounceResponse(bdict({{"peers", peers}}));
  EXPECT_EQ(peers_->countAllPeer(), 0U);

  runtime_->decreaseConnections();
  announce_->processAnnounceResponse(
      bdict({{"peers", peers}, {"peers6", bstr(std::string(18, '\x20'))}}));
  EXPECT_EQ(peers_->countAllPeer(), 2U);
}

TEST_F(Announcer, FillsTheStoreFromTheFrontOfAHugeReply)
{
  start({{"a"}});
  std::string compact;
  for (int i = 0; i < 5000; ++i) {
    // i / 2 sends each port twice, as 1, 1, 2, 2 and so on. Repeats must not use up room, or the
    // 512 peers kept would end at port 256.
    compact += bittorrent::packcompact("10.0.0.1", static_cast<uint16_t>(1 + i / 2));
  }
  announce_->processAnnounceResponse(bdict({{"peers", bstr(compact)}}));
  for (int port = 1; port <= 512; ++port) {
    ASSERT_TRUE(peers_->isPeerAvailable());
    ASSERT_EQ(peers_->checkoutPeer(port)->getPort(), port);
  }
  EXPECT_FALSE(peers_->isPeerAvailable());
}

} // namespace
} // namespace korvo
