/*
 * Holds the OpenSSL state shared by the sessions of one side. Credentials and CA certificates are
 * added first, then each session calls newConnection() during its init().
 */
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "core/CHandle.h"
#include "net/tls/TLSContext.h"

namespace korvo {

class OpenSSLTLSContext final : public TLSContext {
public:
  OpenSSLTLSContext(TLSSessionSide side, TLSVersion minimum);

  bool addCredentialFile(const std::string& certFile, const std::string& keyFile) override;
  bool addSystemTrustedCACerts() override;
  bool addTrustedCACertFile(const std::string& file) override;

  [[nodiscard]] bool good() const override { return good_; }
  [[nodiscard]] TLSSessionSide getSide() const override { return side_; }
  [[nodiscard]] bool getVerifyPeer() const override { return verifyPeer_; }
  void setVerifyPeer(bool verify) override { verifyPeer_ = verify; }

  /// A new connection with this context's settings; null on a failure.
  [[nodiscard]] CHandle<SSL, SSL_free> newConnection();

private:
  // The private loaders expect context_ to be non-null, which addCredentialFile() checks.
  bool addPemCredentials(const std::string& certFile, const std::string& keyFile);
  bool addP12Credentials(const std::string& file);
  // Borrows its arguments; the caller still releases them.
  bool useCredentials(EVP_PKEY* key, X509* certificate, STACK_OF(X509) * chain);

  CHandle<SSL_CTX, SSL_CTX_free> context_;
  TLSSessionSide side_;
  bool good_ = false;
  // A session copies this when it is constructed, so a later change affects only new sessions.
  bool verifyPeer_ = true;
  // Set by addSystemTrustedCACerts() and consumed by the next newConnection().
  bool systemCACertsPending_ = false;
};

/// The text of the oldest error in this thread's OpenSSL queue.
[[nodiscard]] std::string openSSLErrorText();

} // namespace korvo
