/*
 * Builds and configures the SSL_CTX from which client and server connections are made, and loads
 * credentials and trust anchors into it. The constructor fixes protocol versions, modes and
 * ciphers. Credentials and CA files should be added before connections are made, since a
 * connection takes its certificate settings from the context at creation. Most failures are logged
 * with the oldest entry of the thread's OpenSSL error queue, so the loaders that take a file empty
 * the queue first. System CA certificates are only requested in advance; newConnection() does the
 * loading.
 */
#include "net/tls/OpenSSLTLSContext.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <utility>

#include "core/arithmetic.h"
#include "core/io/BufferedFile.h"
#include "core/log/log.h"

namespace korvo {

namespace {

uint64_t optionsFor(TLSVersion minimum)
{
  uint64_t options = SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1;
  if (minimum > TLS_VERSION_1_1) {
    options |= SSL_OP_NO_TLSv1_1;
  }
  if (minimum > TLS_VERSION_1_2) {
    options |= SSL_OP_NO_TLSv1_2;
  }
  return options;
}

// CHandle calls its deleter with the pointer alone, while sk_X509_pop_free() also needs the
// function that releases each element. Both the stack and its certificates are released.
void freeCertificates(STACK_OF(X509) * certificates)
{
  sk_X509_pop_free(certificates, X509_free);
}

} // namespace

// Peeking leaves the entry in the queue, so an uncleared error would also turn up in the message
// of a later failure. Text longer than the buffer is cut off but still terminated.
std::string openSSLErrorText()
{
  char text[256];
  ERR_error_string_n(ERR_peek_error(), text, sizeof(text));
  return text;
}

// An early return leaves good_ false and context_ null. If only the cipher list is refused, good_
// is false too but context_ exists, so the methods that test context_ still work on it.
OpenSSLTLSContext::OpenSSLTLSContext(TLSSessionSide side, TLSVersion minimum)
    : context_(SSL_CTX_new(TLS_method())), side_(side)
{
  if (!context_) {
    KV_LOG_ERROR("SSL_CTX_new() failed. Cause: %s", openSSLErrorText().c_str());
    return;
  }
  SSL_CTX_set_options(context_.get(), optionsFor(minimum));
  // A write that would block is repeated with the same bytes, but a caller may have moved them.
  SSL_CTX_set_mode(context_.get(), SSL_MODE_AUTO_RETRY | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                       SSL_MODE_RELEASE_BUFFERS |
                                       SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // This list governs TLS 1.2 and older; OpenSSL configures the TLS 1.3 suites separately.
  good_ = SSL_CTX_set_cipher_list(context_.get(), "HIGH:!aNULL:!eNULL") == 1;
  if (!good_) {
    KV_LOG_ERROR("SSL_CTX_set_cipher_list() failed. Cause: %s", openSSLErrorText().c_str());
  }
}

// The null test comes first because both loaders use context_ without looking at it again.
bool OpenSSLTLSContext::addCredentialFile(const std::string& certFile, const std::string& keyFile)
{
  ERR_clear_error();
  return context_ &&
         (keyFile.empty() ? addP12Credentials(certFile) : addPemCredentials(certFile, keyFile));
}

bool OpenSSLTLSContext::addPemCredentials(const std::string& certFile, const std::string& keyFile)
{
  // Shared by two failures: a key file that cannot be loaded, and a key that does not fit the
  // certificate.
  const auto refuseKey = [&] {
    KV_LOG_ERROR("Failed to load private key from %s. Cause: %s", keyFile.c_str(),
                 openSSLErrorText().c_str());
    return false;
  };
  // The key goes in before the certificate, so that loading the certificate compares the two.
  // After a mismatch the context has no key left, which the final check reports.
  if (SSL_CTX_use_PrivateKey_file(context_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return refuseKey();
  }
  if (SSL_CTX_use_certificate_chain_file(context_.get(), certFile.c_str()) != 1) {
    KV_LOG_ERROR("Failed to load certificate from %s. Cause: %s", certFile.c_str(),
                 openSSLErrorText().c_str());
    return false;
  }
  // OpenSSL silently drops a key that does not belong to the certificate.
  if (SSL_CTX_check_private_key(context_.get()) != 1) {
    return refuseKey();
  }
  KV_LOG_INFO("Credential files(cert=%s, key=%s) were successfully added.", certFile.c_str(),
              keyFile.c_str());
  return true;
}

bool OpenSSLTLSContext::addP12Credentials(const std::string& file)
{
  std::string content;
  BufferedFile(file, IOFile::READ).transfer(content);
  // The memory BIO reads straight from `content` without copying it, so `content` must outlive
  // `source`; the order of declaration ensures that.
  const CHandle<BIO, BIO_free> source(
      BIO_new_mem_buf(content.data(), saturatingCast<int>(content.size())));
  if (!source) {
    KV_LOG_ERROR("Failed to open PKCS12 file: no memory.");
    return false;
  }

  // A PEM certificate given without a key file also ends up in this method and fails to decode, so
  // the messages name the key option for this side.
  const char* keyOption = side_ == TLS_SERVER ? "--rpc-private-key" : "--private-key";
  const CHandle<PKCS12, PKCS12_free> bundle(d2i_PKCS12_bio(source.get(), nullptr));
  if (!bundle) {
    KV_LOG_ERROR("Failed to open PKCS12 file: %s. If you meant to use PEM, you'll also have to "
                 "specify %s. See the manual.",
                 openSSLErrorText().c_str(), keyOption);
    return false;
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const bool parsed = PKCS12_parse(bundle.get(), "", &key, &certificate, &chain) == 1;
  // The handles take the parsed objects before the result is looked at, so each return below
  // releases them. The context keeps its own references to what useCredentials() installs.
  const CHandle<EVP_PKEY, EVP_PKEY_free> keyOwner(key);
  const CHandle<X509, X509_free> certificateOwner(certificate);
  const CHandle<STACK_OF(X509), freeCertificates> chainOwner(chain);
  if (!parsed) {
    KV_LOG_ERROR("Failed to parse PKCS12 file: %s. If you meant to use PEM, you'll also have to "
                 "specify %s. See the manual.",
                 openSSLErrorText().c_str(), keyOption);
    return false;
  }
  return useCredentials(key, certificate, chain);
}

bool OpenSSLTLSContext::useCredentials(EVP_PKEY* key, X509* certificate, STACK_OF(X509) * chain)
{
  if (key == nullptr || certificate == nullptr) {
    KV_LOG_ERROR("Failed to use PKCS12 file: no pkey or cert %s", openSSLErrorText().c_str());
    return false;
  }
  if (SSL_CTX_use_PrivateKey(context_.get(), key) != 1) {
    KV_LOG_ERROR("Failed to use PKCS12 file pkey: %s", openSSLErrorText().c_str());
    return false;
  }
  if (SSL_CTX_use_certificate(context_.get(), certificate) != 1) {
    KV_LOG_ERROR("Failed to use PKCS12 file cert: %s", openSSLErrorText().c_str());
    return false;
  }
  // A file without extra certificates may leave `chain` null; sk_X509_num() then gives -1 and the
  // step is skipped.
  if (sk_X509_num(chain) > 0 && SSL_CTX_set1_chain(context_.get(), chain) != 1) {
    KV_LOG_ERROR("Failed to use PKCS12 file chain: %s", openSSLErrorText().c_str());
    return false;
  }
  KV_LOG_INFO("Using certificate and key from PKCS12 file");
  return true;
}

bool OpenSSLTLSContext::addSystemTrustedCACerts()
{
  if (!context_) {
    return false;
  }
  // Only notes the request, so a true result does not tell whether the system's certificates can
  // be read.
  systemCACertsPending_ = true;
  KV_LOG_INFO("System trusted CA certificates were successfully added.");
  return true;
}

bool OpenSSLTLSContext::addTrustedCACertFile(const std::string& file)
{
  ERR_clear_error();
  if (!context_ || SSL_CTX_load_verify_locations(context_.get(), file.c_str(), nullptr) != 1) {
    KV_LOG_ERROR(_("Failed to load trusted CA certificates from %s. Cause: %s"), file.c_str(),
                 openSSLErrorText().c_str());
    return false;
  }
  KV_LOG_INFO("Trusted CA certificates were successfully added.");
  return true;
}

CHandle<SSL, SSL_free> OpenSSLTLSContext::newConnection()
{
  // The flag is reset before the attempt, so one request causes one load, even if it fails. A
  // failure does not prevent the connection: verification then has only the certificates that were
  // loaded otherwise.
  if (std::exchange(systemCACertsPending_, false) &&
      SSL_CTX_set_default_verify_paths(context_.get()) != 1) {
    KV_LOG_INFO(_("Failed to load trusted CA certificates from system. Cause: %s"),
                openSSLErrorText().c_str());
  }
  return CHandle<SSL, SSL_free>(SSL_new(context_.get()));
}

} // namespace korvo
