#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.h"

/// Checking secrets without leaking them through timing.
namespace korvo::util::security {

/// Equality in a time that depends on the sizes only.
[[nodiscard]] bool compare(ByteView a, ByteView b) noexcept;

class HMACResult {
public:
  explicit HMACResult(std::string bytes) noexcept : bytes_(std::move(bytes)) {}

  [[nodiscard]] const std::string& getBytes() const noexcept { return bytes_; }

  /// In constant time. Throws std::domain_error for results of different lengths.
  [[nodiscard]] bool operator==(const HMACResult& other) const;

private:
  std::string bytes_;
};

/// RFC 2104 over the SHA family, under one key, for any number of messages.
class HMAC {
public:
  /// Throws FatalException for an algorithm that is not supported.
  HMAC(std::string_view hashType, ByteView key);
  ~HMAC();
  HMAC(const HMAC&) = delete;
  HMAC& operator=(const HMAC&) = delete;

  [[nodiscard]] static bool supports(std::string_view hashType) noexcept;

  /// With a fresh random key; null for an algorithm that is not supported.
  [[nodiscard]] static std::unique_ptr<HMAC> createRandom(std::string_view hashType = "sha-1");

  [[nodiscard]] HMACResult getResult(std::string_view message);

private:
  struct Context;
  std::unique_ptr<Context> context_;
};

} // namespace korvo::util::security
