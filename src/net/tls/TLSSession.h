#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "net/tls/TLSContext.h"

namespace korvo {

enum TLSResult { TLS_ERR_OK = 0, TLS_ERR_ERROR = -1, TLS_ERR_WOULDBLOCK = -2 };

enum TLSDirection { TLS_WANT_READ = 1, TLS_WANT_WRITE = 2 };

/// One TLS connection over a socket descriptor that it does not own. Nothing here throws or raises
/// SIGPIPE: after TLS_ERR_ERROR ask getLastErrorString(), after TLS_ERR_WOULDBLOCK
/// checkDirection().
class TLSSession {
public:
  /// `context` must live until init() has returned.
  [[nodiscard]] static std::unique_ptr<TLSSession> make(TLSContext& context);

  virtual ~TLSSession() = default;

  virtual TLSResult init(int socket) = 0;
  virtual void setSNIHostname(const std::string& hostname) = 0;

  // One step of the handshake; `version` is set with TLS_ERR_OK. When the server's certificate is
  // refused, `handshakeError` says why.
  virtual TLSResult tlsConnect(const std::string& hostname, TLSVersion& version,
                               std::string& handshakeError) = 0;
  virtual TLSResult tlsAccept(TLSVersion& version) = 0;

  // A byte count or a negative TLSResult. A read of 0 is the peer's close alert; a write that would
  // block must be repeated with the same bytes.
  virtual ssize_t writeData(ByteView data) = 0;
  virtual ssize_t readData(MutableByteView buffer) = 0;

  /// Tries once to send the close alert, and does not wait for the peer's.
  virtual void closeConnection() noexcept = 0;

  [[nodiscard]] virtual TLSDirection checkDirection() const noexcept = 0;
  [[nodiscard]] virtual std::string getLastErrorString() const = 0;

  /// The decrypted bytes that the next read gives without touching the socket.
  [[nodiscard]] virtual size_t getRecvBufferedLength() const noexcept = 0;
};

namespace net {

/// Whether a certificate with these names is for `hostname` (RFC 6125). `ipAddresses` are raw
/// bytes. The common name counts only when the certificate lists no name of the host's kind.
[[nodiscard]] bool verifyHostname(const std::string& hostname,
                                  const std::vector<std::string>& dnsNames,
                                  const std::vector<std::string>& ipAddresses,
                                  const std::string& commonName);

} // namespace net

} // namespace korvo
