#pragma once

#include <memory>

#include "core/bytes.h"

struct evp_cipher_ctx_st;

namespace korvo {

/// One RC4 key stream. Encrypting and decrypting are the same operation. Failures throw DlAbortEx.
class ARC4Encryptor {
public:
  explicit ARC4Encryptor(ByteView key);

  /// Runs `data` through the key stream, in place.
  void encrypt(MutableByteView data);

private:
  struct ContextDeleter {
    void operator()(evp_cipher_ctx_st* context) const noexcept;
  };

  std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> context_;
};

} // namespace korvo
