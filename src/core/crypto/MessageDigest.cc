/*
 * Computes digests selected by name, through OpenSSL for the SHA family and MD5 and through zlib
 * for Adler-32. A constant table gives each name its length, its rank and a factory; the
 * constructor and the static queries look names up there. Data passes from update() to the chosen
 * implementation and comes out of digest(). After that, reset() must come before the next message.
 */
#include "core/crypto/MessageDigest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "core/CHandle.h"
#include "core/Exception.h"
#include "core/text/chars.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"

namespace korvo {

// What an algorithm has to provide. MessageDigest checks buffer sizes and filters out empty input
// before it calls in here, so implementations do neither.
class MessageDigestImpl {
public:
  virtual ~MessageDigestImpl() = default;
  virtual void reset() = 0;
  /// `data` is not empty.
  virtual void update(ByteView data) = 0;
  /// `out` has exactly the digest's length.
  virtual void digest(MutableByteView out) = 0;
};

namespace {

void require(bool succeeded, int nid)
{
  if (!succeeded) {
    throw DlAbortEx(fmt("OpenSSL failed to compute a message digest of type %s.", OBJ_nid2sn(nid)));
  }
}

/// The algorithm that OpenSSL knows by this number.
template <int Nid>
class MessageDigestBase final : public MessageDigestImpl {
public:
  // The class is final, so this virtual call reaches the reset() below, and context_ already has
  // its value from its initializer.
  MessageDigestBase() { reset(); }

  void reset() override
  {
    // A failed EVP_MD_CTX_new shows up here as a null context_.
    require(context_ && EVP_DigestInit_ex(context_.get(), algorithm(), nullptr) == 1, Nid);
  }

  void update(ByteView data) override
  {
    require(EVP_DigestUpdate(context_.get(), data.data(), data.size()) == 1, Nid);
  }

  void digest(MutableByteView out) override
  {
    // OpenSSL accepts no more data in this context until reset() initializes it again.
    require(EVP_DigestFinal_ex(context_.get(), out.data(), nullptr) == 1, Nid);
  }

private:
  /// Fetching takes longer than hashing a small message, so it is done once and kept for good.
  static const EVP_MD* algorithm()
  {
    // Each Nid has its own static, initialized once even when threads race. If the fetch throws,
    // it stays uninitialized and the next call tries again.
    static const EVP_MD* const fetched = [] {
      const EVP_MD* found = EVP_MD_fetch(nullptr, OBJ_nid2sn(Nid), nullptr);
      require(found != nullptr, Nid);
      return found;
    }();
    return fetched;
  }

  CHandle<EVP_MD_CTX, EVP_MD_CTX_free> context_{EVP_MD_CTX_new()};
};

class Adler32MessageDigestImpl final : public MessageDigestImpl {
public:
  void reset() override { value_ = INITIAL_VALUE; }
  void update(ByteView data) override { value_ = adler32_z(value_, data.data(), data.size()); }
  void digest(MutableByteView out) override { storeBigEndian(out, static_cast<uint32_t>(value_)); }

private:
  // Adler-32 starts at 1, so the digest of no data is the bytes 00 00 00 01.
  static constexpr uLong INITIAL_VALUE = 1;

  uLong value_ = INITIAL_VALUE;
};

template <typename Impl>
std::unique_ptr<MessageDigestImpl> make()
{
  return std::make_unique<Impl>();
}

struct HashType {
  std::string_view name;
  size_t length;
  // Only the order matters. md5 and adler32 share 0, so neither is stronger than the other.
  int strength;
  std::unique_ptr<MessageDigestImpl> (*create)();
};

constexpr std::array<HashType, 7> HASH_TYPES = {{
    {"sha-1", 20, 1, make<MessageDigestBase<NID_sha1>>},
    {"sha-224", 28, 2, make<MessageDigestBase<NID_sha224>>},
    {"sha-256", 32, 3, make<MessageDigestBase<NID_sha256>>},
    {"sha-384", 48, 4, make<MessageDigestBase<NID_sha384>>},
    {"sha-512", 64, 5, make<MessageDigestBase<NID_sha512>>},
    {"md5", 16, 0, make<MessageDigestBase<NID_md5>>},
    {"adler32", 4, 0, make<Adler32MessageDigestImpl>},
}};

// The result for unknown names: length 0 makes supports() false, strength -1 ranks below every
// table entry, and the null factory makes the constructor throw.
constexpr HashType UNSUPPORTED = {"", 0, -1, nullptr};

// Names must match exactly: "sha1" is not found until getCanonicalHashType() has made it "sha-1".
// The reference stays valid, as both possible targets are static.
const HashType& findHashType(std::string_view name) noexcept
{
  const auto* found = std::ranges::find(HASH_TYPES, name, &HashType::name);
  return found == HASH_TYPES.end() ? UNSUPPORTED : *found;
}

void checkRoom(size_t required, size_t allocated)
{
  if (allocated < required) {
    throw DlAbortEx(fmt("Insufficient space for storing message digest: %lu required, but only "
                        "%lu is allocated",
                        required, allocated));
  }
}

} // namespace

MessageDigest::MessageDigest(std::string_view hashType)
{
  const HashType& type = findHashType(hashType);
  if (type.create == nullptr) {
    throw DlAbortEx(fmt("Hash type %s is not supported.", std::string(hashType).c_str()));
  }
  impl_ = type.create();
  length_ = type.length;
}

// Defaulted here, where MessageDigestImpl is complete and can be destroyed.
MessageDigest::MessageDigest(MessageDigest&& other) noexcept = default;
MessageDigest& MessageDigest::operator=(MessageDigest&& other) noexcept = default;
MessageDigest::~MessageDigest() = default;

std::unique_ptr<MessageDigest> MessageDigest::create(std::string_view hashType)
{
  return std::make_unique<MessageDigest>(hashType);
}

std::unique_ptr<MessageDigest> MessageDigest::sha1()
{
  return create("sha-1");
}

bool MessageDigest::supports(std::string_view hashType) noexcept
{
  return getDigestLength(hashType) != 0;
}

size_t MessageDigest::getDigestLength(std::string_view hashType) noexcept
{
  return findHashType(hashType).length;
}

bool MessageDigest::isValidHash(std::string_view hashType, std::string_view hexDigest)
{
  // Two hex digits stand for a byte, so sha-1 needs 40. Without supports(), an unknown name with
  // an empty digest would pass the length test as 0 == 0.
  return supports(hashType) && hexDigest.size() == 2 * getDigestLength(hashType) &&
         util::isHexDigit(hexDigest);
}

bool MessageDigest::isStronger(std::string_view lhs, std::string_view rhs) noexcept
{
  // Strict, so equal strengths give false both ways, as a sort comparator requires.
  return findHashType(lhs).strength > findHashType(rhs).strength;
}

std::string MessageDigest::getCanonicalHashType(std::string_view hashType)
{
  if (hashType == "sha1") {
    return "sha-1";
  }
  // Other names come back unchanged, whether supported or not.
  return hashType == "sha256" ? "sha-256" : std::string(hashType);
}

std::vector<std::string> MessageDigest::getSupportedHashTypes()
{
  std::vector<std::string> names;
  names.reserve(HASH_TYPES.size());
  for (const HashType& type : HASH_TYPES) {
    names.emplace_back(type.name);
  }
  return names;
}

std::string MessageDigest::getSupportedHashTypeString()
{
  return strjoin(getSupportedHashTypes(), ", ");
}

void MessageDigest::reset()
{
  impl_->reset();
}

MessageDigest& MessageDigest::update(ByteView data)
{
  // zlib would take the null pointer of an empty view as an order to start over.
  if (!data.empty()) {
    impl_->update(data);
  }
  return *this;
}

std::string MessageDigest::digest()
{
  std::string bytes(length_, '\0');
  digest(asMutableBytes(bytes));
  return bytes;
}

void MessageDigest::digest(MutableByteView out)
{
  // Must precede first(), which is undefined beyond the view's size. In a larger buffer, the bytes
  // after the digest are left alone.
  checkRoom(length_, out.size());
  impl_->digest(out.first(length_));
}

namespace message_digest {

void digest(MutableByteView out, MessageDigest& context, ByteView data)
{
  // Checked before update() as well, so that a buffer that is too small throws while the context
  // is still unchanged.
  checkRoom(context.getDigestLength(), out.size());
  context.update(data).digest(out);
}

std::string sha1(std::string_view data)
{
  return MessageDigest("sha-1").update(data).digest();
}

} // namespace message_digest

} // namespace korvo
