/*
 * Runs both sides of the encrypted handshake against each other over a socket pair. The fixture
 * exchanges the public keys, and offer() carries the initiator's second step across, optionally
 * changed on the way. Each test then drives the remaining steps itself, in the order in which
 * their bytes lie on the wire. The steps share the read buffer and cipher state of their side, so
 * none can be left out or swapped. The refusals are DlAbortEx exceptions thrown by the step that
 * meets the bad bytes.
 */
#include "bittorrent/encryption/MSEHandshake.h"

#include <gmock/gmock.h>

#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/peer/Peer.h"
#include "frame/Platform.h"
#include "support/options.h"
#include "support/socket_pair.h"

namespace korvo {
namespace {

using namespace std::string_literals;
using testing::HasSubstr;
using testing::ThrowsMessage;

/// Both sides, with the public keys already exchanged.
class MSEHandshakeTest : public testing::Test {
protected:
  // Each side sends before the other waits, since both run in this one thread. initCipher comes
  // last because it needs the key of the other side.
  MSEHandshakeTest()
  {
    initiator.initEncryptionFacility(true);
    receiver.initEncryptionFacility(false);
    initiator.sendPublicKey();
    initiator.send();
    await(receiver, [&] { return receiver.receivePublicKey(); });
    receiver.sendPublicKey();
    receiver.send();
    await(initiator, [&] { return initiator.receivePublicKey(); });
    initiator.initCipher(infoHash);
  }

  // Repeats a step until it returns true and reads more bytes after each false. The step is tried
  // before the first read, since its bytes may already be buffered. Ten reads without success fail
  // the test instead of letting it hang.
  static void await(MSEHandshake& side, auto step)
  {
    for (int reads = 0; !step(); ++reads) {
      ASSERT_LT(reads, 10) << "the step waits for bytes that were never sent";
      side.read();
    }
  }

  // Takes the bytes from the receiver's socket before the receiver sees them.
  std::string intercept()
  {
    std::array<uint8_t, 1_KiB> buffer{};
    return std::string(asChars(std::span(buffer).first(sockets[1]->readData(buffer))));
  }

  /// A bit that `tamper` flips on the wire is flipped in the plaintext too.
  void offer(
      std::string_view servedInfoHash, void (*tamper)(std::string&) = [](std::string&) {})
  {
    // The receiver may not have read all of the padding behind the public key. Taking the rest out
    // first makes step2 start at index 0 for `tamper`; both are then written back in their old
    // order.
    const std::string restOfPad = intercept();
    initiator.sendInitiatorStep2();
    initiator.send();
    std::string step2 = intercept();
    tamper(step2);
    sockets[0]->writeData(asBytes(restOfPad + step2));
    // The receiver has to pick the torrent by its hash. The second entry's options demand ARC4,
    // which the first test finds as the negotiated type.
    const MSEHandshake::Candidate torrents[] = {{"another torrent", option.get()},
                                                {servedInfoHash, torrentOption.get()}};
    await(receiver, [&] { return receiver.findReceiverHashMarker(); });
    await(receiver, [&] { return receiver.receiveReceiverHashAndPadCLength(torrents); });
  }

  Platform platform;
  const std::string infoHash = std::string(20, 'h');
  std::shared_ptr<Option> option = test::makeOption();
  std::shared_ptr<Option> torrentOption = test::makeOption({{"bt-min-crypto-level", "arc4"}});
  std::array<std::shared_ptr<SocketCore>, 2> sockets = test::makeSocketPair();
  // Must follow the options and sockets, as members are initialized in the order of their
  // declaration.
  MSEHandshake initiator{1, sockets[0], *option};
  MSEHandshake receiver{2, sockets[1], *option};
};

TEST_F(MSEHandshakeTest, KeepsThePayloadThatArrivesWithTheLastStep)
{
  offer(infoHash);
  await(receiver, [&] { return receiver.receivePad(); });
  await(receiver, [&] { return receiver.receiveReceiverIALength(); });
  await(receiver, [&] { return receiver.receiveReceiverIA(); });
  receiver.sendReceiverStep2();
  receiver.send();
  const auto peer = std::make_shared<Peer>("192.0.2.1", 1);
  PeerConnection sending(2, peer, sockets[1]);
  receiver.handOver(sending);
  const std::string handshake(68, 'a');
  // The message, with its length prefix of 5, goes out together with the 68 bytes of the
  // handshake, so the initiator can receive both along with the final step.
  sending.pushBytes(handshake + "\0\0\0\5hello"s);
  sending.sendPendingData();

  await(initiator, [&] { return initiator.findInitiatorVCMarker(); });
  await(initiator, [&] { return initiator.receiveInitiatorCryptoSelectAndPadDLength(); });
  await(initiator, [&] { return initiator.receivePad(); });
  EXPECT_EQ(initiator.getNegotiatedCryptoType(), CryptoType::ARC4);
  // Gets bytes that are still in the socket. handOver then has to pass on what is buffered but not
  // yet consumed, or the new connection would miss the start of the handshake.
  initiator.read();
  PeerConnection receiving(1, peer, sockets[0]);
  initiator.handOver(receiving);
  EXPECT_EQ(asChars(receiving.receiveHandshake()), handshake);
  EXPECT_EQ(asChars(receiving.receiveMessage().value()), "hello");
}

TEST_F(MSEHandshakeTest, RefusesAnUnknownTorrent)
{
  EXPECT_THAT([&] { offer(std::string(20, 'x')); }, ThrowsMessage<DlAbortEx>("Unknown info hash."));
}

// The flipped bit lies in the high byte of the length and adds 4 * 256 = 1024 to it.
TEST_F(MSEHandshakeTest, RefusesAPadThatIsTooLong)
{
  // Its length follows two hashes, the verification constant and the crypto field.
  EXPECT_THAT([&] { offer(infoHash, [](std::string& wire) { wire[20 + 20 + 8 + 4] ^= 4; }); },
              ThrowsMessage<DlAbortEx>(HasSubstr("Too large PadC length")));
}

// The last two bytes hold the payload length, which is 0 here. Flipping 69 into the low byte makes
// it 69, one more than a handshake has.
TEST_F(MSEHandshakeTest, RefusesAnInitialPayloadLongerThanAHandshake)
{
  offer(infoHash, [](std::string& wire) { wire.back() ^= 69; });
  await(receiver, [&] { return receiver.receivePad(); });
  EXPECT_THAT([&] { await(receiver, [&] { return receiver.receiveReceiverIALength(); }); },
              ThrowsMessage<DlAbortEx>("Too large IA length length: 69"));
}

TEST_F(MSEHandshakeTest, GivesUpOnAMarkerThatNeverComes)
{
  // Nothing in these bytes matches the marker, so the search must give up by itself before await()
  // runs out of reads.
  sockets[1]->writeData(asBytes(std::string(520, 'x')));
  EXPECT_THAT([&] { await(initiator, [&] { return initiator.findInitiatorVCMarker(); }); },
              ThrowsMessage<DlAbortEx>(HasSubstr("Failed to find VC marker.")));
}

} // namespace
} // namespace korvo
