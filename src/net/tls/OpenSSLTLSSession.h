/*
 * Declares the OpenSSL form of TLSSession: a connection drawn from a shared context, plus the
 * outcome of its last recorded operation. The public calls go through handshake() or record(), and
 * the query methods read what was kept.
 */
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "core/CHandle.h"
#include "net/tls/OpenSSLTLSContext.h"
#include "net/tls/TLSSession.h"

namespace korvo {

class OpenSSLTLSSession final : public TLSSession {
public:
  // Creates no connection yet; that is left to init(), which can report a failure.
  explicit OpenSSLTLSSession(OpenSSLTLSContext& context) noexcept
      : context_(context), verifyPeer_(context.getVerifyPeer())
  {}

  TLSResult init(int socket) override;
  void setSNIHostname(const std::string& hostname) override;
  TLSResult tlsConnect(const std::string& hostname, TLSVersion& version,
                       std::string& handshakeError) override;
  TLSResult tlsAccept(TLSVersion& version) override;
  ssize_t writeData(ByteView data) override;
  ssize_t readData(MutableByteView buffer) override;
  void closeConnection() noexcept override;

  [[nodiscard]] TLSDirection checkDirection() const noexcept override;
  [[nodiscard]] std::string getLastErrorString() const override;
  [[nodiscard]] size_t getRecvBufferedLength() const noexcept override;

private:
  TLSResult handshake(int (*step)(SSL*), TLSVersion& version);
  /// Keeps the outcome of an OpenSSL call, and returns a positive result or a negative TLSResult.
  int record(int result) noexcept;

  // Used by init() alone; the SSL object then holds its own reference to the SSL_CTX.
  OpenSSLTLSContext& context_;
  bool verifyPeer_;
  CHandle<SSL, SSL_free> connection_;
  // These starting values stand for "no failure", so getLastErrorString() is empty before the
  // first operation.
  int lastResult_ = 1;
  int lastErrorKind_ = SSL_ERROR_NONE;
};

} // namespace korvo
