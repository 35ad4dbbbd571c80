#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace korvo {

class MessageDigestImpl;

/// One running hash computation. Algorithms go by exactly these names: "sha-1", "sha-224",
/// "sha-256", "sha-384", "sha-512", "md5" and "adler32".
///
/// A failure of the underlying library throws DlAbortEx; no digest is ever made up.
class MessageDigest {
public:
  /// Throws DlAbortEx for a name that is not supported.
  explicit MessageDigest(std::string_view hashType);
  MessageDigest(MessageDigest&& other) noexcept;
  MessageDigest& operator=(MessageDigest&& other) noexcept;
  ~MessageDigest();

  [[nodiscard]] static std::unique_ptr<MessageDigest> create(std::string_view hashType);
  [[nodiscard]] static std::unique_ptr<MessageDigest> sha1();

  [[nodiscard]] static bool supports(std::string_view hashType) noexcept;
  /// In bytes; 0 for a name that is not supported.
  [[nodiscard]] static size_t getDigestLength(std::string_view hashType) noexcept;
  /// Whether `hexDigest` has the form of a digest of this algorithm.
  [[nodiscard]] static bool isValidHash(std::string_view hashType, std::string_view hexDigest);
  /// md5 and adler32 rank equal and lowest, and still above any name that is not supported.
  [[nodiscard]] static bool isStronger(std::string_view lhs, std::string_view rhs) noexcept;
  /// Puts the hyphen into "sha1" and "sha256"; other names stay as they are.
  [[nodiscard]] static std::string getCanonicalHashType(std::string_view hashType);
  [[nodiscard]] static std::vector<std::string> getSupportedHashTypes();
  [[nodiscard]] static std::string getSupportedHashTypeString();

  [[nodiscard]] size_t getDigestLength() const noexcept { return length_; }

  /// Starts a new computation. Needed after digest().
  void reset();

  MessageDigest& update(ByteView data);
  MessageDigest& update(std::string_view data) { return update(asBytes(data)); }

  /// Ends the computation and returns the raw digest.
  [[nodiscard]] std::string digest();
  /// Writes it to the front of `out` instead; throws DlAbortEx if that is too short.
  void digest(MutableByteView out);

private:
  std::unique_ptr<MessageDigestImpl> impl_;
  size_t length_ = 0;
};

namespace message_digest {

/// Feeds `data` to `context`, which is reset neither before nor after, and writes the digest to
/// the front of `out`. Throws DlAbortEx, with nothing hashed, if that is too short.
void digest(MutableByteView out, MessageDigest& context, ByteView data);

/// The 20 raw bytes of the SHA-1 of `data`.
[[nodiscard]] std::string sha1(std::string_view data);

} // namespace message_digest

} // namespace korvo
