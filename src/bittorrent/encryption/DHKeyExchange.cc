/*
 * Does the big-number arithmetic of a Diffie-Hellman exchange with OpenSSL. The constructor parses
 * the group and draws the private key, and both public operations then raise a number to that key
 * modulo the prime. With prime 23, generator 5 and private keys 6 and 15, the public keys are 8
 * and 19, and both sides arrive at the secret 2.
 */
#include "bittorrent/encryption/DHKeyExchange.h"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <array>

#include "core/CHandle.h"
#include "core/Exception.h"
#include "core/text/fmt.h"

namespace korvo {

namespace {

void require(bool succeeded, const char* routine)
{
  if (!succeeded) {
    std::array<char, 256> reason{};
    // Takes the oldest entry from OpenSSL's error queue; a longer text is cut to fit the buffer,
    // terminator included.
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    throw DlAbortEx(
        fmt("Exception in libssl routine %s(DHKeyExchange class): %s", routine, reason.data()));
  }
}

} // namespace

void DHKeyExchange::NumberDeleter::operator()(BIGNUM* number) const noexcept
{
  BN_clear_free(number);
}

DHKeyExchange::DHKeyExchange(const char* prime, const char* generator, int privateKeyBits)
    : prime_(fromHex(prime)), generator_(fromHex(generator)), privateKey_(BN_new())
{
  require(privateKey_ && BN_priv_rand(privateKey_.get(), privateKeyBits, BN_RAND_TOP_ANY,
                                      BN_RAND_BOTTOM_ANY) == 1,
          "BN_priv_rand");
  // Makes BN_mod_exp choose its constant-time path, so that its duration does not depend on the
  // bits of the key.
  BN_set_flags(privateKey_.get(), BN_FLG_CONSTTIME);
}

DHKeyExchange::Number DHKeyExchange::fromHex(const char* digits)
{
  BIGNUM* number = nullptr;
  // Given a null pointer, BN_hex2bn allocates the number itself, and the returned Number then owns
  // it.
  require(BN_hex2bn(&number, digits) != 0, "BN_hex2bn");
  return Number(number);
}

std::string DHKeyExchange::generatePublicKey() const
{
  return raiseToPrivateKey(*generator_);
}

std::string DHKeyExchange::computeSecret(ByteView peerPublicKey) const
{
  const Number base(
      BN_bin2bn(peerPublicKey.data(), static_cast<int>(peerPublicKey.size()), nullptr));
  require(base != nullptr, "BN_bin2bn");
  return raiseToPrivateKey(*base);
}

std::string DHKeyExchange::raiseToPrivateKey(const BIGNUM& base) const
{
  const CHandle<BN_CTX, BN_CTX_free> scratch(BN_CTX_new());
  const Number power(BN_new());
  require(scratch && power &&
              BN_mod_exp(power.get(), &base, privateKey_.get(), prime_.get(), scratch.get()) == 1,
          "BN_mod_exp");
  const int length = BN_num_bytes(prime_.get());
  std::string bytes(static_cast<size_t>(length), '\0');
  // The power is smaller than the prime, so it fits. Leading zeros are kept, because MSEHandshake
  // cuts the key off the stream by a fixed length.
  require(BN_bn2binpad(power.get(), asMutableBytes(bytes).data(), length) == length,
          "BN_bn2binpad");
  return bytes;
}

} // namespace korvo
