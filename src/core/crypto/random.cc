#include "core/crypto/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

#include "core/Exception.h"
#include "core/Immortal.h"
#include "core/crypto/MessageDigest.h"

namespace korvo {

SimpleRandomizer& SimpleRandomizer::getInstance() noexcept
{
  static Immortal<SimpleRandomizer> instance;
  return *instance;
}

void SimpleRandomizer::getRandomBytes(MutableByteView buffer)
{
  if (!buffer.empty() && RAND_bytes_ex(nullptr, buffer.data(), buffer.size(), 0) != 1) {
    throw FatalException("The random number generator failed.");
  }
}

int64_t SimpleRandomizer::getRandomNumber(int64_t to)
{
  assert(to > 0);
  // The high half of draw * bound is the result. Rejecting a few low halves removes all bias, and
  // their threshold needs its division only when the low half is small.
  const auto bound = static_cast<uint64_t>(to);
  const auto draw = [&] { return static_cast<__uint128_t>((*this)()) * bound; };
  __uint128_t product = draw();
  if (static_cast<uint64_t>(product) < bound) {
    const uint64_t threshold = -bound % bound;
    while (static_cast<uint64_t>(product) < threshold) {
      product = draw();
    }
  }
  return static_cast<int64_t>(product >> 64U);
}

SimpleRandomizer::result_type SimpleRandomizer::operator()()
{
  std::array<uint8_t, sizeof(result_type)> bytes{};
  getRandomBytes(bytes);
  return std::bit_cast<result_type>(bytes);
}

namespace util {

void generateRandomData(MutableByteView buffer)
{
  SimpleRandomizer::getInstance().getRandomBytes(buffer);
}

void generateRandomKey(std::span<uint8_t, 20> key)
{
  std::array<uint8_t, 40> seed{};
  generateRandomData(seed);
  const auto sha1 = MessageDigest::sha1();
  sha1->update(seed);
  std::ranges::copy(asBytes(sha1->digest()), key.begin());
}

} // namespace util

} // namespace korvo
