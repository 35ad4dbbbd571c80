/*
 * Makes announce tokens by hashing, without storing them: a token is the SHA-1 of the info hash,
 * the packed address and port, and a secret. Checking one means making it again and comparing.
 * generateToken() uses the current secret alone, while validateToken() also tries the previous
 * one.
 */
#include "dht/announce/DHTTokenTracker.h"

#include "bittorrent/bittorrent_helper.h"
#include "core/Exception.h"
#include "core/crypto/HMAC.h"
#include "core/crypto/MessageDigest.h"
#include "core/crypto/random.h"
#include "core/text/fmt.h"

namespace korvo {

namespace {

std::string makeToken(const DHTID& infoHash, const std::string& ipAddress, uint16_t port,
                      ByteView secret)
{
  const std::string address = bittorrent::packcompact(ipAddress, port);
  if (address.empty()) {
    throw DlAbortEx(fmt("Token generation failed: ipaddr=%s, port=%u", ipAddress.c_str(), port));
  }
  std::string source(asChars(infoHash));
  source += address;
  // Pads the shorter IPv4 form with zeros, so that the secret starts at the same offset for both
  // families.
  source.resize(DHT_ID_LENGTH + COMPACT_LEN_IPV6);
  source += asChars(secret);
  return message_digest::sha1(source);
}

} // namespace

DHTTokenTracker::DHTTokenTracker()
{
  util::generateRandomData(current_);
  // Until the first update both secrets are equal.
  previous_ = current_;
}

std::string DHTTokenTracker::generateToken(const DHTID& infoHash, const std::string& ipAddress,
                                           uint16_t port) const
{
  return makeToken(infoHash, ipAddress, port, current_);
}

bool DHTTokenTracker::validateToken(std::string_view token, const DHTID& infoHash,
                                    const std::string& ipAddress, uint16_t port) const
{
  const auto madeWith = [&](const Secret& secret) {
    return util::security::compare(asBytes(token),
                                   asBytes(makeToken(infoHash, ipAddress, port, secret)));
  };
  return madeWith(current_) || madeWith(previous_);
}

void DHTTokenTracker::updateTokenSecret()
{
  // Must come before the new draw, or tokens just handed out would stop validating.
  previous_ = current_;
  util::generateRandomData(current_);
}

} // namespace korvo
