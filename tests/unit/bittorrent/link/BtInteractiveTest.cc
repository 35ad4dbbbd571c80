/*
 * Tests one peer connection of a torrent from the far end of a socket pair, where the test plays
 * the peer byte by byte. connect() performs the handshake, deliver() writes input and runs one
 * turn of the interaction, and takeFrames() splits the answers into messages. Time stands still
 * unless a test advances the global clock, so timeouts and flood checks need no waiting.
 * Connections made by one test share its storage and peer list, which lets a second connection
 * show what the first left behind.
 */
#include <gmock/gmock.h>
#include <sys/socket.h>

#include <array>
#include <optional>

#include "bittorrent/link/DefaultBtInteractive.h"
#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/DefaultPeerStorage.h"
#include "core/Exception.h"
#include "core/crypto/MessageDigest.h"
#include "dht/DHTInstance.h"
#include "dht/DHTRegistry.h"
#include "dht/routing/DHTNode.h"
#include "dht/task/DHTTaskQueue.h"
#include "dht/transport/DHTConnection.h"
#include "dht/transport/DHTMessageDispatcher.h"
#include "net/socket/SocketCore.h"
#include "storage/disk/WrDiskCache.h"
#include "storage/piece/DefaultPieceStorage.h"
#include "support/EngineTest.h"
#include "support/metainfo.h"
#include "support/socket_pair.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::bdict;
using test::bint;
using test::bstr;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::ThrowsMessage;

// The values are the message ids on the wire, so a name inserted in the wrong place would renumber
// those behind it. 3 is skipped because no test sends it.
enum Id : uint8_t {
  CHOKE,
  UNCHOKE,
  INTERESTED,
  HAVE = 4,
  BITFIELD,
  REQUEST,
  PIECE,
  CANCEL,
  PORT,
  HAVE_ALL = 14,
  HAVE_NONE,
  REJECT,
  EXTENDED = 20,
};

constexpr uint32_t BLOCK = 16_KiB;
constexpr size_t NUM_PIECES = 100;
const std::string KEEP_ALIVE(4, '\0');

// The length prefix counts the id but not itself. frame(HAVE, {3}) has a length of 1 + 4 = 5, then
// the id 4 and the number 3: nine bytes in all.
std::string frame(Id id, std::initializer_list<uint32_t> numbers = {}, std::string_view data = {})
{
  std::string bytes;
  appendBigEndian(bytes, static_cast<uint32_t>(1 + 4 * numbers.size() + data.size()));
  bytes += static_cast<char>(id);
  for (const uint32_t number : numbers) {
    appendBigEndian(bytes, number);
  }
  return bytes.append(data);
}

// The first byte after the message id selects the extension; 0 is the extension handshake.
std::string extended(char id, const std::string& payload)
{
  return frame(EXTENDED, {}, id + payload);
}

/// A connection of a torrent whose 100 pieces are one block of 'x' each. The test is the peer.
class BtInteractiveTest : public test::EngineTest {
protected:
  // The piece size, hashes and torrent attributes must be in place before the piece storage is
  // built from the context, and the peer storage in turn needs the piece storage. One hash,
  // repeated, serves all the pieces because their content is the same.
  BtInteractiveTest()
  {
    attrs->infoHash = std::string(20, 'h');
    attrs->metadata = "de";
    DownloadContext& context = *group.getDownloadContext();
    context.setAttribute(CTX_ATTR_BT, attrs);
    context.setPieceHashType("sha-1");
    context.setPieceHashes({NUM_PIECES, message_digest::sha1(block)});
    group.initPieceStorage();
    storage().getDiskAdaptor()->initAndOpenFile();
    peers = std::make_shared<DefaultPeerStorage>(group.getPieceStorage());
  }

  PieceStorage& storage() { return *group.getPieceStorage(); }

  // Extends the file to its full size, so reads return zero bytes, and marks the pieces as done
  // without checking a hash. That is why a served byte is "\0" and not 'x'.
  void becomeSeeder()
  {
    storage().getDiskAdaptor()->truncate(NUM_PIECES * BLOCK);
    storage().markAllPiecesDone();
  }

  /// `behindHandshake` arrives in the same read as the peer's handshake.
  void connect(const std::string& behindHandshake = {}, char lastReservedByte = 0x05)
  {
    // Ends the previous connection first. `talk` refers to the object behind `peer`, so it has to
    // go before `peer` is replaced.
    if (talk) {
      peers->returnPeer(peer);
      talk.reset();
    }
    peer = std::make_shared<Peer>("192.0.2.1", 1000, true);
    const auto sockets = test::makeSocketPair();
    remote = sockets[1];
    auto connection = std::make_unique<PeerConnection>(1, peer, sockets[0]);
    // The peer's 68 bytes: the length 19 and the protocol name, eight reserved bytes, the info
    // hash and a peer id. 0x10 offers the extension protocol; in the last reserved byte 0x04
    // offers the fast extension and 0x01 DHT. Passing 0 for it turns both off.
    connection->presetBuffer(asBytes("\023BitTorrent protocol\0\0\0\0\0\x10\0"s + lastReservedByte +
                                     attrs->infoHash + std::string(20, 'p') + behindHandshake));
    peers->addAndCheckoutPeer(peer, 1);
    const TorrentRefs torrent{group, std::make_shared<BtRuntime>(), group.getPieceStorage(), peers};
    talk.emplace(1, *peer, torrent, std::move(connection), 6881);
    ASSERT_TRUE(talk->receiveAndSendHandshake());
    talk->doPostHandshakeProcessing();
    // Takes exactly our handshake off the socket, so that `opening` starts with the first message
    // behind it.
    std::array<uint8_t, 68> handshake{};
    ASSERT_EQ(remote->readData(handshake), handshake.size());
    // Drops an incomplete frame of an earlier connection, which would shift the frames of this
    // one.
    unread.clear();
    opening = takeFrames();
  }

  // Runs a turn even for empty input, which lets a test observe what the passing of time alone
  // brings about.
  void deliver(const std::string& bytes)
  {
    ASSERT_EQ(remote->writeData(asBytes(bytes)), bytes.size());
    talk->doInteractionProcessing();
  }

  /// Returns the frames that a turn with this input sends.
  std::vector<std::string> turn(const std::string& input = {})
  {
    deliver(input);
    return takeFrames();
  }

  // Reads until the socket has no more and returns the complete frames. A partial one stays in
  // `unread` for the next call.
  std::vector<std::string> takeFrames()
  {
    std::array<uint8_t, 64_KiB> buffer{};
    while (const size_t length = remote->readData(buffer)) {
      unread += asChars(std::span(buffer).first(length));
    }
    std::vector<std::string> frames;
    // The first condition guards the subtraction, which would wrap around for fewer than four
    // bytes.
    while (unread.size() >= 4 && unread.size() - 4 >= loadBigEndian<uint32_t>(asBytes(unread))) {
      frames.push_back(unread.substr(0, 4 + loadBigEndian<uint32_t>(asBytes(unread))));
      unread.erase(0, frames.back().size());
    }
    return frames;
  }

  /// The pieces that `frames` request.
  static std::vector<uint32_t> requested(const std::vector<std::string>& frames)
  {
    std::vector<uint32_t> indexes;
    for (const auto& bytes : frames) {
      // A keep-alive has just the four length bytes and therefore no id to look at. The piece
      // index follows the length and the id, at byte 5.
      if (bytes.size() > 4 && bytes[4] == REQUEST) {
        indexes.push_back(loadBigEndian<uint32_t>(asBytes(bytes).subspan(5)));
      }
    }
    return indexes;
  }

  static void pass(std::chrono::seconds time) { global::wallclock().advance(time); }

  // The clock is global, so time that a test has let pass would otherwise reach the tests after
  // it.
  ~BtInteractiveTest() override { global::wallclock().reset(); }

  const std::string block = std::string(BLOCK, 'x');
  std::shared_ptr<TorrentAttribute> attrs = std::make_shared<TorrentAttribute>();
  RequestGroup& group = addDownload(BLOCK, NUM_PIECES* BLOCK);
  std::shared_ptr<PeerStorage> peers;
  std::shared_ptr<Peer> peer;
  std::shared_ptr<SocketCore> remote;
  // Declared after `peers` and `peer`, and so destroyed before the objects it works with.
  std::optional<DefaultBtInteractive> talk;
  std::vector<std::string> opening;
  std::string unread;
};

TEST_F(BtInteractiveTest, ReadsMessagesRightBehindTheHandshakeAndInAnyFragments)
{
  const std::string haves = frame(HAVE, {3}) + frame(HAVE, {4}) + KEEP_ALIVE + frame(HAVE, {5});
  // Eleven bytes are the first HAVE of nine and half of the next length prefix. The rest comes
  // byte by byte, with a turn after each.
  connect(haves.substr(0, 11));
  EXPECT_THAT(opening, Contains(frame(HAVE_NONE)));
  for (const char byte : haves.substr(11)) {
    deliver({byte});
  }
  EXPECT_EQ(peer->getCompletedLength(), 3 * BLOCK);
  // Three pieces are announced, but our interest is declared once.
  EXPECT_EQ(takeFrames(), std::vector{frame(INTERESTED)});
}

TEST_F(BtInteractiveTest, DeepensThePipelineWhenAQuarterIsAnsweredInOneTurn)
{
  connect(frame(HAVE_ALL) + frame(UNCHOKE));
  const auto first = requested(turn());
  ASSERT_THAT(first, SizeIs(6));
  EXPECT_THAT(turn(frame(PIECE, {first[0], 0}, block)), Contains(frame(HAVE, {first[0]})));
  EXPECT_EQ(talk->countOutstandingRequest(), 6U);
  // One answer out of six was less than a quarter and left the depth at 6. Two in one turn are a
  // third, so the depth doubles to 12.
  turn(frame(PIECE, {first[1], 0}, block) + frame(PIECE, {first[2], 0}, block));
  EXPECT_EQ(talk->countOutstandingRequest(), 12U);
  EXPECT_EQ(storage().getCompletedLength(), 3 * BLOCK);

  // A choke voids the open requests and must also release their pieces, so that other peers can be
  // asked for them.
  turn(frame(CHOKE));
  EXPECT_EQ(talk->countOutstandingRequest(), 0U);
  EXPECT_EQ(storage().countInFlightPiece(), 0U);
}

TEST_F(BtInteractiveTest, SnubsAPeerThatLetsARequestTimeOutAndAsksAgain)
{
  option->put(PREF_BT_REQUEST_TIMEOUT, "10");
  connect(frame(HAVE, {7}) + frame(UNCHOKE));
  EXPECT_EQ(requested(turn()), std::vector{7U});
  pass(9s);
  EXPECT_THAT(turn(), IsEmpty());
  // Together with the 9 seconds before, this reaches the limit of 10. The same piece is asked for
  // again because the peer has no other.
  pass(1s);
  EXPECT_EQ(requested(turn()), std::vector{7U});
  EXPECT_TRUE(peer->snubbing());
  // Brings the silence to 60 seconds, at which the connection is given up.
  pass(50s);
  EXPECT_THAT([&] { turn(); }, ThrowsMessage<DlAbortEx>(HasSubstr("period(60 seconds)")));
  EXPECT_TRUE(peer->isDisconnectedGracefully());
}

TEST_F(BtInteractiveTest, BansTheSenderOfAWrongPieceAndAcceptsTheRightOneLater)
{
  connect(frame(HAVE, {7}) + frame(UNCHOKE));
  turn();
  EXPECT_THAT(
      [&] {
        // The block has the right size, so nothing but the hash can give it away.
        turn(frame(PIECE, {7, 0}, std::string(BLOCK, 'y')));
      },
      ThrowsMessage<DlAbortEx>("Bad piece hash."));
  EXPECT_TRUE(peers->isBadPeer("192.0.2.1"));
  EXPECT_EQ(storage().getCompletedLength(), 0);

  connect(frame(HAVE, {7}) + frame(UNCHOKE));
  turn();
  // Works only if the failed piece was given back, so that the second connection could request it.
  turn(frame(PIECE, {7, 0}, block));
  EXPECT_TRUE(storage().hasPiece(7));
}

TEST_F(BtInteractiveTest, BlamesTheDiskAndNotThePeerForAFailedWrite)
{
  WrDiskCache tinyCache(1);
  // The first pass writes without a cache, the second with one whose limit is 1, since the failure
  // can surface at a different point in each.
  for (WrDiskCache* cache : {static_cast<WrDiskCache*>(nullptr), &tinyCache}) {
    dynamic_cast<DefaultPieceStorage&>(storage()).setWrDiskCache(cache);
    // In the end game the hash is taken from the disk, where the block never arrived.
    storage().enterEndGame();
    DiskAdaptor& disk = *storage().getDiskAdaptor();
    disk.truncate(NUM_PIECES * BLOCK);
    disk.closeFile();
    // Reopening the file read-only makes the write fail. It was extended before, so reading it
    // back for the hash succeeds and yields zeros, which must not be taken for the peer's data.
    disk.enableReadOnly();
    disk.openExistingFile();

    connect(frame(HAVE, {7}) + frame(UNCHOKE));
    turn();
    try {
      turn(frame(PIECE, {7, 0}, block));
      ADD_FAILURE() << "the write did not fail";
    } catch (const DownloadFailureException& failure) {
      EXPECT_EQ(failure.getErrorCode(), error_code::FILE_IO_ERROR);
    }
    EXPECT_FALSE(peers->isBadPeer("192.0.2.1"));
    EXPECT_EQ(storage().getCompletedLength(), 0);
    // Cleans up for the next pass: pieces, peer and connection are let go before the storage they
    // use is replaced. With `talk` empty, connect() does not return the peer a second time.
    talk->cancelAllPiece();
    peers->returnPeer(peer);
    talk.reset();
    group.initPieceStorage();
    storage().getDiskAdaptor()->initAndOpenFile();
  }
}

TEST_F(BtInteractiveTest, CountsAsFloodingOnlyWhatWeDidNotProvoke)
{
  // Twice over: we want a piece and are unchoked, want no more and are choked.
  connect();
  for (const uint32_t index : {1, 2}) {
    turn(frame(HAVE, {index}));
    turn(frame(UNCHOKE));
    turn(frame(PIECE, {index, 0}, block));
    turn(frame(CHOKE));
  }
  pass(5s);
  EXPECT_NO_THROW(turn(KEEP_ALIVE));

  // Neither input answers anything we did: we are not interested when the unchoke comes, and two
  // keep-alives in one interval are too many. The check takes place once 5 seconds have passed.
  for (const auto& flood : {frame(UNCHOKE) + frame(CHOKE), KEEP_ALIVE + KEEP_ALIVE}) {
    connect(flood);
    turn();
    pass(5s);
    EXPECT_THAT([&] { turn(); }, ThrowsMessage<DlAbortEx>("Flooding detected."));
  }
}

TEST_F(BtInteractiveTest, ServesAChokedPeerOnlyItsAllowedPieces)
{
  becomeSeeder();
  connect();
  size_t served = 0;
  for (uint32_t index = 0; index < NUM_PIECES; ++index) {
    const bool allowed = peer->isInAmAllowedIndexSet(index);
    served += allowed ? 1 : 0;
    EXPECT_EQ(
        turn(frame(REQUEST, {index, 5, 1})),
        std::vector{allowed ? frame(PIECE, {index, 5}, "\0"s) : frame(REJECT, {index, 5, 1})});
  }
  // Ten pieces are open to a choked peer. One byte was asked of each, so the upload count is 10 as
  // well.
  EXPECT_EQ(served, 10U);
  EXPECT_EQ(group.getDownloadContext()->getNetStat().getSessionUploadLength(), 10);

  turn(frame(INTERESTED));
  // A request cancelled in the same turn is answered by one reject and no data.
  EXPECT_EQ(turn(frame(REQUEST, {0, 0, 9}) + frame(CANCEL, {0, 0, 9})),
            std::vector{frame(REJECT, {0, 0, 9})});
  // Two sides that both have all pieces have nothing to trade, so the connection ends.
  EXPECT_THAT([&] { turn(frame(HAVE_ALL)); }, ThrowsMessage<DlAbortEx>(HasSubstr("Good Bye")));
}

TEST_F(BtInteractiveTest, BoundsWhatAPeerThatNeverReadsCanMakeUsHold)
{
  becomeSeeder();
  connect(frame(INTERESTED));
  turn();
  std::string requests;
  for (int i = 0; i < 1500; ++i) {
    requests += frame(REQUEST, {0, 0, BLOCK});
  }
  deliver(requests);
  // One turn handles at most 1024 messages, so 476 of the 1500 requests stay in the buffer. 128
  // answers leave the queue in that turn, and the others wait because the peer reads nothing.
  EXPECT_EQ(talk->countReceivedMessageInIteration(), 1024U);
  EXPECT_TRUE(talk->hasBufferedMessage());
  EXPECT_EQ(talk->countPendingMessage(), 1024U - 128);
  for (int i = 0; i < 3; ++i) {
    deliver(requests);
  }
  EXPECT_THAT([&] { deliver({}); }, ThrowsMessage<DlAbortEx>("Flooding detected."));
}

TEST_F(BtInteractiveTest, BoundsTheRequestsForAPeerThatVoidsThemUnread)
{
  connect(frame(HAVE_ALL));
  const auto voidRequests = [&] {
    for (int i = 0; i < 5000; ++i) {
      // Each choke voids our requests and each unchoke makes us send new ones, which pile up since
      // the test never reads them. The connection must break off before the 5000 rounds are over.
      deliver(frame(CHOKE) + frame(UNCHOKE));
    }
  };
  EXPECT_THAT(voidRequests, ThrowsMessage<DlAbortEx>("Flooding detected."));
}

TEST_F(BtInteractiveTest, RefusesWhatTheHandshakeDidNotOffer)
{
  for (const auto& message : {frame(HAVE_ALL), frame(HAVE_NONE), frame(REJECT, {0, 0, 1})}) {
    // These messages belong to the fast extension, which a last reserved byte of 0 does not offer.
    connect(message, 0);
    EXPECT_THAT([&] { turn(); }, ThrowsMessage<DlAbortEx>(HasSubstr("fast extension is disabled")));
  }
}

TEST_F(BtInteractiveTest, AnswersAMetadataRequestOnlyUnderAnAnnouncedId)
{
  // We receive metadata requests under our id 9 but answer under the id that the peer announces,
  // here 3. Until it has announced one, the request stays unanswered. The reply is a dictionary
  // followed by the two metadata bytes "de".
  const std::string request = extended(9, bdict({{"msg_type", bint(0)}, {"piece", bint(0)}}));
  connect();
  EXPECT_THAT(turn(request), IsEmpty());
  EXPECT_EQ(turn(extended(0, bdict({{"m", bdict({{"ut_metadata", bint(3)}})}})) + request),
            std::vector{extended(3, "d8:msg_typei1e5:piecei0e10:total_sizei2eede")});
}

TEST_F(BtInteractiveTest, ExchangesPeersUnlessTheTorrentIsPrivate)
{
  const auto other = peers->addAndCheckoutPeer(std::make_shared<Peer>("10.0.0.1", 258), 2);
  // The bitfield needs this allocation. A full one makes the peer a seeder, which appears as the
  // flag 0x02 in "added.f" below.
  other->allocateSessionResource(BLOCK, BLOCK);
  other->setAllBitfield();
  const std::string offer = extended(0, bdict({{"m", bdict({{"ut_pex", bint(4)}})}}));
  const std::string news = extended(8, bdict({{"added", bstr("\x0a\0\0\x02\0\x50"s)}}));

  connect(offer + news);
  // Port 258 is 0x0102, so the entry ends in the bytes 1 and 2.
  EXPECT_EQ(turn(), std::vector{extended(4, bdict({{"added", bstr("\x0a\0\0\x01\x01\x02"s)},
                                                   {"added.f", bstr("\x02")}}))});
  ASSERT_TRUE(peers->isPeerAvailable());
  EXPECT_EQ(peers->checkoutPeer(3)->getIPAddress(), "10.0.0.2");

  // For a private torrent we do not offer the exchange, ignore the peer's offer, and treat a
  // message that comes anyway as an error.
  attrs->privateTorrent = true;
  connect(offer);
  EXPECT_THAT(opening, Not(Contains(HasSubstr("ut_pex"))));
  EXPECT_THAT(turn(), IsEmpty());
  EXPECT_THROW(turn(news), DlAbortEx);
}

TEST_F(BtInteractiveTest, TradesDhtPortsOnce)
{
  auto node = std::make_shared<DHTNode>();
  node->setPort(0x1234);
  const auto dht = std::make_shared<DHTInstance>(AF_INET, node, nullptr, 10s, nullptr);
  DHTRegistry::setData(dht);
  // Three PORT messages, the first with port 0, may lead to just one queued DHT message.
  connect(frame(PORT, {}, "\0\0"s) + frame(PORT, {}, "ab") + frame(PORT, {}, "cd"));
  turn();
  // Takes the instance out of the global registry before the checks, so that later tests do not
  // find it. The local pointer keeps it alive.
  DHTRegistry::clearData(AF_INET);

  EXPECT_THAT(opening, Contains(frame(PORT, {}, "\x12\x34")));
  dht->getTaskQueue().executeTask();
  EXPECT_EQ(dht->getMessageDispatcher().countMessageInQueue(), 1U);
}

} // namespace
} // namespace korvo
