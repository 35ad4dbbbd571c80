#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvo {

enum TLSSessionSide { TLS_CLIENT, TLS_SERVER };

enum TLSVersion { TLS_VERSION_NONE, TLS_VERSION_1_1, TLS_VERSION_1_2, TLS_VERSION_1_3 };

namespace util {

/// Reads "TLSv1.1", "TLSv1.2" or "TLSv1.3"; any other text means 1.2.
[[nodiscard]] TLSVersion toTLSVersion(std::string_view name) noexcept;

} // namespace util

/// The inverse of util::toTLSVersion().
[[nodiscard]] const char* toString(TLSVersion version) noexcept;

/// What the TLS sessions of one side share. Failures are logged and reported by the results.
class TLSContext {
public:
  [[nodiscard]] static std::unique_ptr<TLSContext> make(TLSSessionSide side, TLSVersion minimum);

  virtual ~TLSContext() = default;

  /// Our own certificate: a PEM chain and its key, or, when `keyFile` is empty, a PKCS#12 file
  /// without a password.
  virtual bool addCredentialFile(const std::string& certFile, const std::string& keyFile) = 0;

  /// The system's bundle is large, so it is read only when the first session needs it.
  virtual bool addSystemTrustedCACerts() = 0;
  virtual bool addTrustedCACertFile(const std::string& file) = 0;

  /// False when the context could not be set up.
  [[nodiscard]] virtual bool good() const = 0;
  [[nodiscard]] virtual TLSSessionSide getSide() const = 0;

  /// Whether a client checks the server's certificate and name; on at first.
  [[nodiscard]] virtual bool getVerifyPeer() const = 0;
  virtual void setVerifyPeer(bool verify) = 0;
};

} // namespace korvo
