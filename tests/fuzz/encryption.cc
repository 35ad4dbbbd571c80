// The encryption handshake between two honest sides, over a line that damages it. The input is laid
// by XOR over the four messages, "||" between the parts; since RC4 is a stream cipher,
// that changes the encrypted fields in the same way. What does not fit is sent behind the message.

#include "SocketPair.h"
#include "bittorrent/encryption/MSEHandshake.h"
#include "support/options.h"

namespace korvo::fuzz {

namespace {

struct Side {
  explicit Side(const Option& option) : handshake(1, pair.socket(), option) {}

  SocketPair pair;
  MSEHandshake handshake;
};

/// Carries one message across. Its first `intact` bytes, which only lead to the rest, stay whole.
void relay(Side& from, Side& to, std::string_view& input, size_t intact)
{
  from.handshake.send();
  std::string message = from.pair.collect();
  const std::string_view damage = takeUntil(input, "||");
  message.resize(std::max(message.size(), intact + damage.size()));
  for (size_t i = 0; i < damage.size(); ++i) {
    message[intact + i] = static_cast<char>(message[intact + i] ^ damage[i]);
  }
  to.pair.deliver(message);
  to.handshake.read();
}

} // namespace

void run(std::string_view input)
{
  static const auto option = test::makeOption();
  const std::string infoHash(20, 'h');
  const MSEHandshake::Candidate torrent{infoHash, option.get()};
  Side initiator(*option);
  Side receiver(*option);

  initiator.handshake.initEncryptionFacility(true);
  initiator.handshake.sendPublicKey();
  relay(initiator, receiver, input, 0);
  if (receiver.handshake.identifyHandshakeType() != MSEHandshake::HandshakeType::ENCRYPTED) {
    return;
  }
  receiver.handshake.initEncryptionFacility(false);
  require(receiver.handshake.receivePublicKey());
  receiver.handshake.sendPublicKey();
  relay(receiver, initiator, input, 0);

  require(initiator.handshake.receivePublicKey());
  initiator.handshake.initCipher(infoHash);
  initiator.handshake.sendInitiatorStep2();
  relay(initiator, receiver, input, /*the two hashes*/ 40);
  if (!receiver.handshake.findReceiverHashMarker() ||
      !receiver.handshake.receiveReceiverHashAndPadCLength({&torrent, 1}) ||
      !receiver.handshake.receivePad() || !receiver.handshake.receiveReceiverIALength() ||
      !receiver.handshake.receiveReceiverIA()) {
    return;
  }
  receiver.handshake.sendReceiverStep2();
  relay(receiver, initiator, input, /*the verification constant*/ 8);
  if (initiator.handshake.findInitiatorVCMarker() &&
      initiator.handshake.receiveInitiatorCryptoSelectAndPadDLength()) {
    initiator.handshake.receivePad();
  }
}

} // namespace korvo::fuzz
