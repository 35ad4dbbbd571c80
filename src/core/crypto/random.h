#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "core/bytes.h"

namespace korvo {

class Randomizer {
public:
  virtual ~Randomizer() = default;

  /// A uniformly distributed number in [0, to), for `to` > 0.
  virtual int64_t getRandomNumber(int64_t to) = 0;
};

/// The one source of randomness; every bit comes from OpenSSL's strong generator. Also a bit
/// source for the standard algorithms: `std::shuffle(first, last,
/// SimpleRandomizer::getInstance())`. Throws FatalException when the generator fails.
class SimpleRandomizer final : public Randomizer {
public:
  using result_type = uint64_t;

  static SimpleRandomizer& getInstance() noexcept;

  void getRandomBytes(MutableByteView buffer);
  int64_t getRandomNumber(int64_t to) override;

  result_type operator()();
  static constexpr result_type min() noexcept { return 0; }
  static constexpr result_type max() noexcept { return std::numeric_limits<result_type>::max(); }
};

namespace util {

void generateRandomData(MutableByteView buffer);

/// Fills `key` with the SHA-1 digest of 40 random bytes.
void generateRandomKey(std::span<uint8_t, 20> key);

} // namespace util

} // namespace korvo
