#pragma once

#include <memory>
#include <string_view>

#include "core/crypto/HMAC.h"

namespace korvo {

/// Compares tokens with a secret by their keyed digests, so that the time taken reveals neither the
/// secret's bytes nor its length.
class TokenValidator {
public:
  TokenValidator(std::unique_ptr<util::security::HMAC> hmac, std::string_view secret)
      : hmac_(std::move(hmac)), expected_(hmac_->getResult(secret))
  {}

  [[nodiscard]] bool matches(std::string_view token)
  {
    return hmac_->getResult(token) == expected_;
  }

private:
  std::unique_ptr<util::security::HMAC> hmac_;
  util::security::HMACResult expected_;
};

} // namespace korvo
