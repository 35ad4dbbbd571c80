/*
 * Computes HMACs with OpenSSL and compares secrets in constant time. The constructor keys one
 * context, and getResult() works on a copy of it, so the key is set up once and no message affects
 * the next. OpenSSL failures surface as FatalException through require().
 */
#include "core/crypto/HMAC.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "core/CHandle.h"
#include "core/Exception.h"
#include "core/crypto/MessageDigest.h"
#include "core/crypto/random.h"
#include "core/text/fmt.h"

namespace korvo::util::security {

namespace {

using MacContext = CHandle<EVP_MAC_CTX, EVP_MAC_CTX_free>;

void require(bool succeeded)
{
  if (!succeeded) {
    throw FatalException("OpenSSL failed to compute an HMAC.");
  }
}

} // namespace

bool compare(ByteView a, ByteView b) noexcept
{
  // The sizes must match first, since CRYPTO_memcmp reads the same number of bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool HMACResult::operator==(const HMACResult& other) const
{
  if (bytes_.size() != other.bytes_.size()) {
    throw std::domain_error("comparing different hmac is undefined");
  }
  return compare(asBytes(bytes_), asBytes(other.bytes_));
}

struct HMAC::Context {
  /// Has taken the key and nothing else. Each message gets a copy.
  MacContext primed;
};

HMAC::HMAC(std::string_view hashType, ByteView key) : context_(std::make_unique<Context>())
{
  // A copy, because the OpenSSL parameter below takes a mutable pointer to null-terminated text;
  // the length 0 given there makes OpenSSL measure it.
  std::string name(hashType);
  if (!supports(hashType)) {
    throw FatalException(fmt("HMAC does not support algorithm %s", name.c_str()));
  }
  const CHandle<EVP_MAC, EVP_MAC_free> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  require(mac != nullptr);
  context_->primed.reset(EVP_MAC_CTX_new(mac.get()));

  const std::array parameters = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
      OSSL_PARAM_construct_end()};
  // To OpenSSL a null pointer means no key at all, not an empty one.
  const uint8_t* keyBytes = key.empty() ? asBytes("").data() : key.data();
  // Also catches a context that could not be allocated above.
  require(context_->primed &&
          EVP_MAC_init(context_->primed.get(), keyBytes, key.size(), parameters.data()) == 1);
}

// Defaulted here because unique_ptr needs the complete Context to delete it.
HMAC::~HMAC() = default;

bool HMAC::supports(std::string_view hashType) noexcept
{
  // The prefix leaves out md5 and adler32, which MessageDigest supports too.
  return MessageDigest::supports(hashType) && hashType.starts_with("sha-");
}

std::unique_ptr<HMAC> HMAC::createRandom(std::string_view hashType)
{
  if (!supports(hashType)) {
    return nullptr;
  }
  // The key is as long as the digest, for example 20 bytes for sha-1.
  std::string key(MessageDigest::getDigestLength(hashType), '\0');
  generateRandomData(asMutableBytes(key));
  return std::make_unique<HMAC>(hashType, asBytes(key));
}

HMACResult HMAC::getResult(std::string_view message)
{
  // EVP_MAC_final uses up the context it is given, so the primed one must stay untouched.
  const MacContext mac(EVP_MAC_CTX_dup(context_->primed.get()));
  std::array<uint8_t, EVP_MAX_MD_SIZE> result{};
  size_t length = 0;
  require(mac && EVP_MAC_update(mac.get(), asBytes(message).data(), message.size()) == 1 &&
          EVP_MAC_final(mac.get(), result.data(), &length, result.size()) == 1);
  return HMACResult(std::string(asChars(ByteView(result).first(length))));
}

} // namespace korvo::util::security
