/*
 * Runs one TLS connection through OpenSSL on a socket and checks the server's certificate once a
 * client handshake completes. init() must succeed before the other operations, and the SNI name
 * must be set before the first tlsConnect(). Handshake, read and write each clear the thread's
 * error queue, make one OpenSSL call and pass its result through record(). That stores the outcome
 * which checkDirection() and getLastErrorString() later interpret.
 */
#include "net/tls/OpenSSLTLSSession.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string_view>
#include <vector>

#include "core/arithmetic.h"
#include "net/tls/socket_bio.h"

namespace korvo {

namespace {

// Names are always taken with their length: "bank.example\0.evil.example" is not "bank.example".

std::string_view bytesOf(const ASN1_STRING* string)
{
  return asChars({ASN1_STRING_get0_data(string), static_cast<size_t>(ASN1_STRING_length(string))});
}

// Removes a single dot: "example.org." becomes "example.org", and "." becomes empty, which is why
// callers test for an empty name.
std::string_view withoutRootDot(std::string_view name)
{
  name.remove_suffix(name.ends_with('.') ? 1 : 0);
  return name;
}

struct AlternativeNames {
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;
};

AlternativeNames readAlternativeNames(const X509* certificate)
{
  // Without this extension the handle is null, sk_GENERAL_NAME_num() gives -1, and both lists come
  // back empty.
  const CHandle<GENERAL_NAMES, GENERAL_NAMES_free> entries(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  AlternativeNames names;
  for (int i = 0; i < sk_GENERAL_NAME_num(entries.get()); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries.get(), i);
    if (entry->type == GEN_IPADD) {
      // These are raw address bytes, 4 for IPv4 and 16 for IPv6, not printable text.
      names.ipAddresses.emplace_back(bytesOf(entry->d.iPAddress));
    } else if (entry->type == GEN_DNS) {
      if (const auto name = withoutRootDot(bytesOf(entry->d.dNSName)); !name.empty()) {
        names.dnsNames.emplace_back(name);
      }
    }
  }
  return names;
}

// OPENSSL_free is a macro and cannot serve as a handle's deleter itself.
void freeUtf8(uint8_t* text)
{
  OPENSSL_free(text);
}

// Returns the first common name that is not empty. The search resumes after index `i`, so starting
// at -1 includes entry 0.
std::string readCommonName(const X509_NAME* subject)
{
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
    uint8_t* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    const CHandle<uint8_t, freeUtf8> owner(utf8);
    // A failed conversion gives a negative length, which saturates to 0, so the entry is passed
    // over like an empty one. The view points into `utf8`, hence the copy on return before `owner`
    // frees it.
    const auto name = withoutRootDot(asChars({utf8, saturatingCast<size_t>(length)}));
    if (!name.empty()) {
      return std::string(name);
    }
  }
  return {};
}

/// Why the server must be refused, or null.
const char* findPeerFault(const SSL* connection, const std::string& hostname)
{
  // A borrowed pointer, valid while the connection holds the certificate; it must not be freed
  // here.
  const X509* certificate = SSL_get0_peer_certificate(connection);
  // This test has to come before the next one, because SSL_get_verify_result() also gives
  // X509_V_OK when the peer sent no certificate.
  if (certificate == nullptr) {
    return "certificate not found";
  }
  if (const long result = SSL_get_verify_result(connection); result != X509_V_OK) {
    return X509_verify_cert_error_string(result);
  }
  const X509_NAME* subject = X509_get_subject_name(certificate);
  if (subject == nullptr) {
    return "could not get X509 name object from the certificate.";
  }
  const AlternativeNames names = readAlternativeNames(certificate);
  if (!net::verifyHostname(hostname, names.dnsNames, names.ipAddresses, readCommonName(subject))) {
    return "hostname does not match";
  }
  return nullptr;
}

TLSVersion negotiatedVersion(const SSL* connection)
{
  switch (SSL_version(connection)) {
  case TLS1_1_VERSION:
    return TLS_VERSION_1_1;
  case TLS1_2_VERSION:
    return TLS_VERSION_1_2;
  case TLS1_3_VERSION:
    return TLS_VERSION_1_3;
  default:
    return TLS_VERSION_NONE;
  }
}

} // namespace

TLSResult OpenSSLTLSSession::init(int socket)
{
  ERR_clear_error();
  connection_ = context_.newConnection();
  // The BIO is created only if there is a connection to take it, so nothing is left to release on
  // failure.
  BIO* bio = connection_ ? newSocketBio(socket) : nullptr;
  if (bio == nullptr) {
    return TLS_ERR_ERROR;
  }
  // Passing the same BIO for both directions hands over a single reference; the connection frees
  // it from then on.
  SSL_set_bio(connection_.get(), bio, bio);
  return TLS_ERR_OK;
}

void OpenSSLTLSSession::setSNIHostname(const std::string& hostname)
{
  ERR_clear_error();
  // The name travels in the ClientHello, so setting it after the handshake has begun is too late.
  SSL_set_tlsext_host_name(connection_.get(), hostname.c_str());
}

TLSResult OpenSSLTLSSession::tlsConnect(const std::string& hostname, TLSVersion& version,
                                        std::string& handshakeError)
{
  handshakeError.clear();
  const TLSResult result = handshake(SSL_connect, version);
  // A step that would block returns unchanged and the caller repeats it; the certificate is
  // examined only after the last step. On a refusal `version` has already been set, so the result
  // must be consulted first.
  if (result == TLS_ERR_OK && verifyPeer_) {
    if (const char* fault = findPeerFault(connection_.get(), hostname)) {
      handshakeError = fault;
      return TLS_ERR_ERROR;
    }
  }
  return result;
}

TLSResult OpenSSLTLSSession::tlsAccept(TLSVersion& version)
{
  return handshake(SSL_accept, version);
}

TLSResult OpenSSLTLSSession::handshake(int (*step)(SSL*), TLSVersion& version)
{
  // A close alert in mid-handshake is a failure like any other: the peer may have shown a
  // certificate, but it has not proved to hold the key.
  ERR_clear_error();
  // `step` returns 1 when the handshake is complete. A 0 becomes TLS_ERR_ERROR in record(), so
  // testing for negative values covers both kinds of failure.
  if (const int result = record(step(connection_.get())); result < 0) {
    return static_cast<TLSResult>(result);
  }
  version = negotiatedVersion(connection_.get());
  return TLS_ERR_OK;
}

ssize_t OpenSSLTLSSession::writeData(ByteView data)
{
  ERR_clear_error();
  // Partial writes are enabled in the context, so the count may be smaller than `data`; the caller
  // sends the rest.
  return record(SSL_write(connection_.get(), data.data(), saturatingCast<int>(data.size())));
}

ssize_t OpenSSLTLSSession::readData(MutableByteView buffer)
{
  ERR_clear_error();
  const int result =
      record(SSL_read(connection_.get(), buffer.data(), saturatingCast<int>(buffer.size())));
  // record() turns OpenSSL's 0 into an error. Only a received close alert is turned back into 0,
  // so a connection that ends without one remains a failure.
  return lastErrorKind_ == SSL_ERROR_ZERO_RETURN ? 0 : result;
}

void OpenSSLTLSSession::closeConnection() noexcept
{
  SSL_shutdown(connection_.get());
  // Nobody asks why that failed, and the host program may use the queue too.
  ERR_clear_error();
}

// Must directly follow the OpenSSL call on the same thread, since SSL_get_error() also inspects
// the error queue. For example, -1 with SSL_ERROR_WANT_READ gives TLS_ERR_WOULDBLOCK, while 0 with
// SSL_ERROR_ZERO_RETURN gives TLS_ERR_ERROR.
int OpenSSLTLSSession::record(int result) noexcept
{
  lastResult_ = result;
  lastErrorKind_ = SSL_get_error(connection_.get(), result);
  if (result > 0) {
    return result;
  }
  const bool waits =
      lastErrorKind_ == SSL_ERROR_WANT_READ || lastErrorKind_ == SSL_ERROR_WANT_WRITE;
  return waits ? TLS_ERR_WOULDBLOCK : TLS_ERR_ERROR;
}

TLSDirection OpenSSLTLSSession::checkDirection() const noexcept
{
  // Reading is the answer for every other outcome too, so this means something only after
  // TLS_ERR_WOULDBLOCK.
  return lastErrorKind_ == SSL_ERROR_WANT_WRITE ? TLS_WANT_WRITE : TLS_WANT_READ;
}

std::string OpenSSLTLSSession::getLastErrorString() const
{
  switch (lastErrorKind_) {
  case SSL_ERROR_NONE:
  case SSL_ERROR_WANT_READ:
  case SSL_ERROR_WANT_WRITE:
  case SSL_ERROR_WANT_X509_LOOKUP:
  case SSL_ERROR_ZERO_RETURN:
    return {};
  case SSL_ERROR_SSL:
    return "protocol error";
  case SSL_ERROR_SYSCALL:
    // A queued OpenSSL error is more specific than the raw result, so it is preferred.
    if (ERR_peek_error() != 0) {
      return openSSLErrorText();
    }
    if (lastResult_ == 0) {
      return "EOF was received";
    }
    return lastResult_ == -1 ? "SSL I/O error" : "unknown syscall error";
  default:
    return "unknown error";
  }
}

size_t OpenSSLTLSSession::getRecvBufferedLength() const noexcept
{
  // Polling the socket does not reveal these bytes, as they have already been taken from it.
  return saturatingCast<size_t>(SSL_pending(connection_.get()));
}

} // namespace korvo
