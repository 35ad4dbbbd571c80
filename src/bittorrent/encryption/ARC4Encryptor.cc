/*
 * Wraps an OpenSSL RC4 context whose key stream moves on with each encrypt() call, so both ends
 * must process the same bytes in the same order.
 */
#include "bittorrent/encryption/ARC4Encryptor.h"

#include <openssl/evp.h>

#include "core/Exception.h"

namespace korvo {

void ARC4Encryptor::ContextDeleter::operator()(EVP_CIPHER_CTX* context) const noexcept
{
  EVP_CIPHER_CTX_free(context);
}

ARC4Encryptor::ARC4Encryptor(ByteView key) : context_(EVP_CIPHER_CTX_new())
{
  // The cipher is selected without a key first, because the key length must be set before the key
  // is loaded.
  if (!context_ || EVP_EncryptInit_ex(context_.get(), EVP_rc4(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(context_.get(), static_cast<int>(key.size())) != 1) {
    throw DlAbortEx("Failed to initialize RC4 cipher");
  }
  if (EVP_EncryptInit_ex(context_.get(), nullptr, nullptr, key.data(), nullptr) != 1) {
    throw DlAbortEx("Failed to set key to RC4 cipher");
  }
}

void ARC4Encryptor::encrypt(MutableByteView data)
{
  int written = 0;
  // A stream cipher's output is as long as its input, so it can overwrite the input.
  if (!data.empty() && EVP_EncryptUpdate(context_.get(), data.data(), &written, data.data(),
                                         static_cast<int>(data.size())) != 1) {
    throw DlAbortEx("Failed to encrypt data with RC4 cipher");
  }
}

} // namespace korvo
