/*
 * Implements the single steps of the encrypted handshake on one fixed receive buffer and one send
 * buffer. A receiving step consumes nothing until all its bytes are buffered, so the caller can
 * read() and repeat it. Once the secret is known, initCipher() builds one cipher for each
 * direction, and encrypted fields then pass through takeDecrypted() and sendEncrypted() in wire
 * order, because each cipher's position must match the peer's. Pad length, IA and crypto type stay
 * in members for later steps, until handOver() passes on the remaining input and the ciphers.
 */
#include "bittorrent/encryption/MSEHandshake.h"

#include <algorithm>
#include <utility>

#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/message/BtHandshakeMessage.h"
#include "core/crypto/MessageDigest.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "net/socket/SocketCore.h"

namespace korvo {

namespace {

// These are 192 hexadecimal digits, or 96 bytes. KEY_LENGTH must equal that, since DHKeyExchange
// pads its results to the length of the prime.
constexpr const char* PRIME = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
                              "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
                              "4FE1356D6D51C245E485B576625E7EC6F44C42E9A63A36210000000000090563";
constexpr const char* GENERATOR = "2";
constexpr int PRIVATE_KEY_BITS = 160;

constexpr size_t KEY_LENGTH = 96;
constexpr size_t HASH_LENGTH = 20;
constexpr size_t MAX_PAD_LENGTH = 512;
constexpr size_t DISCARDED_KEY_STREAM = 1024;
constexpr size_t CRYPTO_FIELD_LENGTH = sizeof(uint32_t);
constexpr size_t LENGTH_FIELD_LENGTH = sizeof(uint16_t);
/// The verification constant.
constexpr std::string_view VC{"\0\0\0\0\0\0\0\0", 8};

constexpr uint32_t bit(CryptoType type) noexcept
{
  return static_cast<uint32_t>(type);
}

uint16_t drawPadLength()
{
  return static_cast<uint16_t>(SimpleRandomizer::getInstance().getRandomNumber(MAX_PAD_LENGTH + 1));
}

/// VC, the crypto field, and a pad with its length.
std::string createNegotiation(uint32_t cryptoField)
{
  std::string bytes(VC);
  appendBigEndian(bytes, cryptoField);
  const uint16_t padLength = drawPadLength();
  appendBigEndian(bytes, padLength);
  // The zeros do not appear on the wire, as both callers send the result through sendEncrypted().
  bytes.append(padLength, '\0');
  return bytes;
}

} // namespace

// The send buffer is built from the member because the parameter has been moved from; this relies
// on socket_ being declared before sendBuffer_.
MSEHandshake::MSEHandshake(cuid_t cuid, std::shared_ptr<SocketCore> socket, const Option& option)
    : cuid_(cuid), socket_(std::move(socket)), option_(option), sendBuffer_(socket_)
{}

void MSEHandshake::read()
{
  if (rbufLength_ == rbuf_.size()) {
    return;
  }
  const size_t length = socket_->readData(std::span(rbuf_).subspan(rbufLength_));
  // Zero bytes mean the end of the stream only if the socket is not waiting to read or write;
  // otherwise nothing has arrived yet.
  if (length == 0 && !socket_->wantRead() && !socket_->wantWrite()) {
    throw DlAbortEx(_("Got EOF from peer."));
  }
  rbufLength_ += length;
  // Stays false until need() finds too few bytes, so a state that only sends does not watch for
  // input.
  wantRead_ = false;
}

bool MSEHandshake::send()
{
  sendBuffer_.send();
  return sendBuffer_.sendBufferIsEmpty();
}

bool MSEHandshake::need(size_t length) noexcept
{
  wantRead_ = rbufLength_ < length;
  return !wantRead_;
}

// The caller must make sure that `length` bytes are buffered. They are copied out before the rest
// moves to the front, which makes earlier views of the buffer stale.
std::string MSEHandshake::take(size_t length)
{
  const MutableByteView bytes = buffered();
  std::string taken(asChars(bytes.first(length)));
  std::shift_left(bytes.begin(), bytes.end(), static_cast<std::ptrdiff_t>(length));
  rbufLength_ -= length;
  return taken;
}

std::string MSEHandshake::takeDecrypted(size_t length)
{
  // Decrypts exactly the bytes that are removed. Decrypting more, or the same bytes twice, would
  // put the key stream out of step and garble all that follows.
  decryptor_->encrypt(buffered().first(length));
  return take(length);
}

std::optional<size_t> MSEHandshake::skipTo(std::string_view marker, const char* failure)
{
  // The search starts at the front each time, so a marker split between two reads is still found.
  // A match stays in the buffer for the caller to consume. For a 20-byte hash, 531 bytes without a
  // match ask for more, while 532 are a failure.
  const size_t position = asChars(buffered()).find(marker);
  if (position != std::string_view::npos) {
    take(position);
    return position;
  }
  if (need(MAX_PAD_LENGTH + marker.size())) {
    throw DlAbortEx(failure);
  }
  return std::nullopt;
}

void MSEHandshake::sendEncrypted(std::string bytes)
{
  encryptor_->encrypt(asMutableBytes(bytes));
  sendBuffer_.pushStr(std::move(bytes));
}

MSEHandshake::HandshakeType MSEHandshake::identifyHandshakeType()
{
  constexpr std::string_view pstr = BtHandshakeMessage::BT_PSTR;
  // Only looks at the bytes. They stay buffered as the start of either the plain handshake or the
  // peer's public key.
  if (!need(1 + pstr.size())) {
    return HandshakeType::NOT_YET;
  }
  if (rbuf_[0] == pstr.size() && asChars(buffered()).substr(1).starts_with(pstr)) {
    KV_LOG_DEBUG("CUID#%ld - This is legacy BitTorrent handshake.", cuid_);
    return HandshakeType::LEGACY;
  }
  KV_LOG_DEBUG("CUID#%ld - This may be encrypted BitTorrent handshake.", cuid_);
  return HandshakeType::ENCRYPTED;
}

void MSEHandshake::initEncryptionFacility(bool initiator)
{
  dh_.emplace(PRIME, GENERATOR, PRIVATE_KEY_BITS);
  KV_LOG_DEBUG("CUID#%ld - DH initialized.", cuid_);
  initiator_ = initiator;
}

void MSEHandshake::sendPublicKey()
{
  KV_LOG_DEBUG("CUID#%ld - Sending public key.", cuid_);
  std::string bytes = dh_->generatePublicKey();
  // The pad's length is not sent. The peer finds its end by searching for what comes next: the
  // hash of S after PadA, the encrypted VC after PadB.
  bytes.resize(KEY_LENGTH + drawPadLength());
  util::generateRandomData(asMutableBytes(bytes).subspan(KEY_LENGTH));
  sendBuffer_.pushStr(std::move(bytes));
}

bool MSEHandshake::receivePublicKey()
{
  if (!need(KEY_LENGTH)) {
    return false;
  }
  KV_LOG_DEBUG("CUID#%ld - public key received.", cuid_);
  secret_ = dh_->computeSecret(asBytes(take(KEY_LENGTH)));
  return true;
}

std::unique_ptr<ARC4Encryptor> MSEHandshake::createCipher(std::string_view keyName) const
{
  const std::string key = message_digest::sha1(std::string(keyName) + secret_ + infoHash_);
  auto cipher = std::make_unique<ARC4Encryptor>(asBytes(key));
  // Both sides throw away the first 1024 bytes of every key stream, here by encrypting a scratch
  // buffer, so the first byte sent uses position 1024, counted from 0.
  std::array<uint8_t, DISCARDED_KEY_STREAM> discarded{};
  cipher->encrypt(discarded);
  return cipher;
}

void MSEHandshake::initCipher(std::string_view infoHash)
{
  infoHash_ = infoHash;
  // The names belong to directions: keyA covers initiator to receiver, keyB the way back. So one
  // side's encryptor matches the other's decryptor.
  encryptor_ = createCipher(initiator_ ? "keyA" : "keyB");
  decryptor_ = createCipher(initiator_ ? "keyB" : "keyA");
  if (initiator_) {
    initiatorVCMarker_ = VC;
    // VC is the first thing the receiver encrypts, so a new keyB cipher yields the bytes to search
    // for. Using decryptor_ here would advance it before verifyVC() needs it.
    createCipher("keyB")->encrypt(asMutableBytes(initiatorVCMarker_));
  }
}

std::string MSEHandshake::createReq1Hash() const
{
  return message_digest::sha1("req1" + secret_);
}

std::string MSEHandshake::createReq23Hash(std::string_view infoHash) const
{
  std::string hash = message_digest::sha1(std::string("req2").append(infoHash));
  const std::string mask = message_digest::sha1("req3" + secret_);
  // XOR with the mask ties the info hash to this connection's secret. The receiver does not
  // reverse it, but computes the same value for each candidate and compares.
  std::ranges::transform(hash, mask, hash.begin(), std::bit_xor<char>());
  return hash;
}

void MSEHandshake::verifyVC()
{
  KV_LOG_DEBUG("CUID#%ld - Verifying VC.", cuid_);
  if (const std::string received = takeDecrypted(VC.size()); received != VC) {
    throw DlAbortEx(fmt("Invalid VC: %s", util::toHex(received).c_str()));
  }
}

void MSEHandshake::receivePadLength(const char* padName)
{
  KV_LOG_DEBUG("CUID#%ld - Verifying Pad length for %s", cuid_, padName);
  padLength_ = loadBigEndian<uint16_t>(asBytes(takeDecrypted(LENGTH_FIELD_LENGTH)));
  KV_LOG_DEBUG("CUID#%ld - len(%s)=%u", cuid_, padName, padLength_);
  // The length is big-endian: bytes 02 00 give 512 and pass, 02 01 give 513 and throw. The limit
  // also ensures that receivePad() can get the whole pad into the buffer.
  if (padLength_ > MAX_PAD_LENGTH) {
    throw DlAbortEx(fmt("Too large %s length: %u", padName, padLength_));
  }
}

bool MSEHandshake::receivePad()
{
  if (!need(padLength_)) {
    return false;
  }
  // The content is dropped, but it must still run through the decryptor to keep the key stream
  // aligned.
  takeDecrypted(padLength_);
  return true;
}

void MSEHandshake::sendInitiatorStep2()
{
  KV_LOG_DEBUG("CUID#%ld - Sending negotiation step2.", cuid_);
  // The two hashes go out unencrypted, because the receiver needs them to find the torrent and so
  // the keys.
  sendBuffer_.pushStr(createReq1Hash() + createReq23Hash(infoHash_));
  std::string bytes = createNegotiation(
      bit(CryptoType::ARC4) | (allowsPlainText(option_) ? bit(CryptoType::PLAIN_TEXT) : 0));
  // We put no initial payload into the handshake.
  appendBigEndian(bytes, uint16_t{0});
  sendEncrypted(std::move(bytes));
}

bool MSEHandshake::findInitiatorVCMarker()
{
  const auto position = skipTo(initiatorVCMarker_, "Failed to find VC marker.");
  if (position) {
    KV_LOG_DEBUG("CUID#%ld - VC marker found at %lu", cuid_, *position);
    verifyVC();
  }
  return position.has_value();
}

bool MSEHandshake::receiveInitiatorCryptoSelectAndPadDLength()
{
  if (!need(CRYPTO_FIELD_LENGTH + LENGTH_FIELD_LENGTH)) {
    return false;
  }
  const auto selected = loadBigEndian<uint32_t>(asBytes(takeDecrypted(CRYPTO_FIELD_LENGTH)));
  if ((selected & bit(CryptoType::PLAIN_TEXT)) != 0 && allowsPlainText(option_)) {
    KV_LOG_DEBUG("CUID#%ld - peer prefers plaintext.", cuid_);
    cryptoType_ = CryptoType::PLAIN_TEXT;
  }
  // Tested second, so ARC4 wins if the peer sets both bits (value 3). If plain text alone is
  // selected against our options, the type stays NONE and the step fails.
  if ((selected & bit(CryptoType::ARC4)) != 0) {
    KV_LOG_DEBUG("CUID#%ld - peer prefers ARC4", cuid_);
    cryptoType_ = CryptoType::ARC4;
  }
  if (cryptoType_ == CryptoType::NONE) {
    throw DlAbortEx(fmt("CUID#%ld - No supported crypto type selected.", cuid_));
  }
  receivePadLength("PadD");
  return true;
}

bool MSEHandshake::findReceiverHashMarker()
{
  const auto position = skipTo(createReq1Hash(), "Failed to find hash marker.");
  if (position) {
    KV_LOG_DEBUG("CUID#%ld - Hash marker found at %lu.", cuid_, *position);
    take(HASH_LENGTH);
  }
  return position.has_value();
}

bool MSEHandshake::receiveReceiverHashAndPadCLength(std::span<const Candidate> candidates)
{
  // Asks for all 34 bytes (20 + 8 + 4 + 2) at once, because a repeated step could not take back
  // what it had already consumed or decrypted.
  if (!need(HASH_LENGTH + VC.size() + CRYPTO_FIELD_LENGTH + LENGTH_FIELD_LENGTH)) {
    return false;
  }
  // The received hash is taken once and compared with the hash computed for each candidate until
  // one matches. An empty list ends in the exception below.
  const auto torrent = std::ranges::find(candidates, take(HASH_LENGTH), [this](const Candidate& c) {
    return createReq23Hash(c.infoHash);
  });
  if (torrent == candidates.end()) {
    throw DlAbortEx("Unknown info hash.");
  }
  KV_LOG_DEBUG("CUID#%ld - info hash found: %s", cuid_, util::toHex(torrent->infoHash).c_str());
  initCipher(torrent->infoHash);
  verifyVC();

  const auto provided = loadBigEndian<uint32_t>(asBytes(takeDecrypted(CRYPTO_FIELD_LENGTH)));
  // Here plain text goes first: an offer of 3 selects it if both the handshake's and the torrent's
  // options allow it, and ARC4 otherwise.
  if ((provided & bit(CryptoType::PLAIN_TEXT)) != 0 && allowsPlainText(option_) &&
      allowsPlainText(*torrent->option)) {
    KV_LOG_DEBUG("CUID#%ld - peer provides plaintext.", cuid_);
    cryptoType_ = CryptoType::PLAIN_TEXT;
  } else if ((provided & bit(CryptoType::ARC4)) != 0) {
    KV_LOG_DEBUG("CUID#%ld - peer provides ARC4.", cuid_);
    cryptoType_ = CryptoType::ARC4;
  } else {
    throw DlAbortEx(fmt("CUID#%ld - No supported crypto type provided.", cuid_));
  }
  receivePadLength("PadC");
  return true;
}

bool MSEHandshake::receiveReceiverIALength()
{
  if (!need(LENGTH_FIELD_LENGTH)) {
    return false;
  }
  iaLength_ = loadBigEndian<uint16_t>(asBytes(takeDecrypted(LENGTH_FIELD_LENGTH)));
  if (iaLength_ > BtHandshakeMessage::MESSAGE_LENGTH) {
    throw DlAbortEx(fmt("Too large IA length length: %u", iaLength_));
  }
  KV_LOG_DEBUG("CUID#%ld - len(IA)=%u.", cuid_, iaLength_);
  return true;
}

bool MSEHandshake::receiveReceiverIA()
{
  if (!need(iaLength_)) {
    return false;
  }
  if (iaLength_ != 0) {
    ia_ = takeDecrypted(iaLength_);
    KV_LOG_DEBUG("CUID#%ld - IA received.", cuid_);
  }
  return true;
}

void MSEHandshake::sendReceiverStep2()
{
  sendEncrypted(createNegotiation(bit(cryptoType_)));
}

void MSEHandshake::handOver(PeerConnection& connection)
{
  const bool encrypted = cryptoType_ == CryptoType::ARC4;
  // IA was decrypted when it was read, so it goes in front as it is. Later bytes are decrypted
  // only under ARC4; after a legacy or plain-text outcome they are passed on raw.
  const std::string payload = ia_ + (encrypted ? takeDecrypted(rbufLength_) : take(rbufLength_));
  connection.presetBuffer(asBytes(payload));
  if (encrypted) {
    // Moves the ciphers at their current positions, so the connection continues both streams, and
    // the handshake cannot encrypt or decrypt any more.
    connection.enableEncryption(std::move(encryptor_), std::move(decryptor_));
  }
}

} // namespace korvo
