#pragma once

#include <memory>
#include <string>

#include "core/bytes.h"

struct bignum_st;

namespace korvo {

/// One side of a Diffie-Hellman exchange. Keys and the secret are big-endian and padded to the
/// length of the prime. A failure of the library throws DlAbortEx.
class DHKeyExchange {
public:
  /// `prime` and `generator` are hexadecimal. Draws the private key.
  DHKeyExchange(const char* prime, const char* generator, int privateKeyBits);

  [[nodiscard]] std::string generatePublicKey() const;
  [[nodiscard]] std::string computeSecret(ByteView peerPublicKey) const;

private:
  struct NumberDeleter {
    void operator()(bignum_st* number) const noexcept;
  };
  using Number = std::unique_ptr<bignum_st, NumberDeleter>;

  [[nodiscard]] static Number fromHex(const char* digits);
  [[nodiscard]] std::string raiseToPrivateKey(const bignum_st& base) const;

  Number prime_;
  Number generator_;
  Number privateKey_;
};

} // namespace korvo
