/*
 * Builds throwaway X.509 certificates with P-256 keys in memory, so that TLS tests can set up
 * their own authorities, intermediates and servers. The constructor fills in and signs the
 * certificate, with the name and key of another object or with its own; the issuer is not kept
 * after that. The finished pair is handed out as PEM text, as a PKCS #12 bundle or as OpenSSL
 * pointers that stay owned by the object.
 */
#pragma once

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "core/CHandle.h"
#include "core/bytes.h"

namespace korvo::test {

struct Names {
  std::string common;
  std::vector<std::string> dns{};
  /// Raw bytes.
  std::vector<std::string> addresses{};
};

/// A fresh key with a certificate for it.
class Identity {
public:
  /// Signed by `issuer`, or by itself. A certificate without alternative names may sign others.
  explicit Identity(const Names& names, const Identity* issuer = nullptr, long secondsLeft = 3600)
  {
    X509* cert = certificate_.get();
    // Signing with itself works here because both members already hold their OpenSSL objects when
    // the body runs.
    const Identity& signer = issuer != nullptr ? *issuer : *this;
    X509_set_version(cert, X509_VERSION_3);
    // Validity begins two hours ago, so a negative secondsLeft such as -60 gives a certificate
    // that was valid and has expired.
    X509_gmtime_adj(X509_getm_notBefore(cert), -7200);
    X509_gmtime_adj(X509_getm_notAfter(cert), secondsLeft);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(cert), NID_commonName, MBSTRING_UTF8,
                               asBytes(names.common).data(), static_cast<int>(names.common.size()),
                               -1, 0);
    // The subject has to be set by now: a self-signed certificate copies its own as the issuer.
    X509_set_issuer_name(cert, X509_get_subject_name(signer.certificate_.get()));
    X509_set_pubkey(cert, key_.get());
    if (names.dns.empty() && names.addresses.empty()) {
      BASIC_CONSTRAINTS authority{1, nullptr};
      X509_add1_ext_i2d(cert, NID_basic_constraints, &authority, 1, 0);
    } else {
      addAlternativeNames(names);
    }
    // The signature covers every field and extension, so nothing may be changed after it.
    X509_sign(cert, signer.key_.get(), EVP_sha256());
  }

  [[nodiscard]] std::string certificatePem() const
  {
    return render([&](BIO* out) { PEM_write_bio_X509(out, certificate_.get()); });
  }

  [[nodiscard]] std::string keyPem() const
  {
    return render([&](BIO* out) {
      PEM_write_bio_PrivateKey(out, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }

  [[nodiscard]] std::string pkcs12(const char* password, const Identity& intermediate) const
  {
    STACK_OF(X509)* chain = sk_X509_new_null();
    // The stack only borrows the certificate. That is why it is released with sk_X509_free, which
    // leaves the elements alone.
    sk_X509_push(chain, intermediate.certificate_.get());
    const CHandle<PKCS12, PKCS12_free> bundle(
        PKCS12_create(password, nullptr, key_.get(), certificate_.get(), chain, 0, 0, 1, 1, 0));
    sk_X509_free(chain);
    return render([&](BIO* out) { i2d_PKCS12_bio(out, bundle.get()); });
  }

  [[nodiscard]] X509* certificate() const { return certificate_.get(); }
  [[nodiscard]] EVP_PKEY* key() const { return key_.get(); }

private:
  void addAlternativeNames(const Names& names)
  {
    const CHandle<GENERAL_NAMES, GENERAL_NAMES_free> list(GENERAL_NAMES_new());
    const auto add = [&](int kind, int stringType, const std::vector<std::string>& values) {
      for (const std::string& value : values) {
        ASN1_STRING* string = ASN1_STRING_type_new(stringType);
        // The explicit length keeps NUL bytes inside a name, which the host name tests rely on.
        ASN1_STRING_set(string, value.data(), static_cast<int>(value.size()));
        GENERAL_NAME* name = GENERAL_NAME_new();
        // Ownership moves from the string to the name and from the name to the list, which frees
        // them all.
        GENERAL_NAME_set0_value(name, kind, string);
        sk_GENERAL_NAME_push(list.get(), name);
      }
    };
    add(GEN_DNS, V_ASN1_IA5STRING, names.dns);
    add(GEN_IPADD, V_ASN1_OCTET_STRING, names.addresses);
    X509_add1_ext_i2d(certificate_.get(), NID_subject_alt_name, list.get(), 0, 0);
  }

  template <typename Write>
  static std::string render(Write write)
  {
    const CHandle<BIO, BIO_free> out(BIO_new(BIO_s_mem()));
    write(out.get());
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO goes away.
    const long length = BIO_get_mem_data(out.get(), &data);
    return {data, static_cast<size_t>(length)};
  }

  CHandle<EVP_PKEY, EVP_PKEY_free> key_{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  CHandle<X509, X509_free> certificate_{X509_new()};
};

} // namespace korvo::test
